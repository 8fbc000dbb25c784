// Cursor lists and string hash tables of the legacy library. Neither owns its items.
#pragma once

struct LST2;
struct OHASH;

LST2* lst2_create();
// 0, or 2 out of memory. Inserts after (after = 1) or before the cursor; the new node
// becomes the cursor.
int lst2_add(LST2* list, void* item, int after);
void* lst2_first(LST2* list);
void* lst2_next(LST2* list);
void* lst2_prev(LST2* list);
void* lst2_last(LST2* list);
// 0, or 3 when the cursor is on an end. The cursor steps back against the last move.
int lst2_del(LST2* list);
// 0; 4 for no list, 5 when it still holds items.
int lst2_rm(LST2* list);

OHASH* ohash_create(int size, int keylength);
// 0, 1 when the key is held (the old value stays), -1 out of memory.
int ohash_insert(OHASH* table, const char* key, void* value);
void* ohash_member(OHASH* table, const char* key);
void* ohash_delete(OHASH* table, const char* key);
// Removes one entry per call and answers its value; frees the table and answers null at
// the end.
void* ohash_destroy(OHASH* table);
int ohash_hash(OHASH* table, const char* key);
