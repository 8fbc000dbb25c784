// Cursor lists and the string hash table.
#include "legacy/lists.h"

#include <cstring>
#include <new>

namespace {
struct Node {
    Node* prev;
    Node* next;
    void* item;
};
}  // namespace

struct LST2 {
    Node head{nullptr, nullptr, nullptr};
    Node tail{nullptr, nullptr, nullptr};
    Node* cursor = &head;
    bool forward = true;
};

LST2* lst2_create() {
    LST2* list = new (std::nothrow) LST2;
    if (!list) return nullptr;
    list->head.next = &list->tail;
    list->tail.prev = &list->head;
    return list;
}

int lst2_add(LST2* list, void* item, int after) {
    if (!list) return 2;
    Node* node = new (std::nothrow) Node{nullptr, nullptr, item};
    if (!node) return 2;
    Node* at = list->cursor;
    bool insertAfter = at == &list->head || (after && at != &list->tail);
    Node* prev = insertAfter ? at : at->prev;
    node->prev = prev;
    node->next = prev->next;
    prev->next->prev = node;
    prev->next = node;
    list->cursor = node;
    return 0;
}

static void* itemAt(LST2* list) {
    Node* c = list->cursor;
    return c == &list->head || c == &list->tail ? nullptr : c->item;
}

void* lst2_first(LST2* list) {
    if (!list) return nullptr;
    list->cursor = list->head.next;
    list->forward = true;
    return itemAt(list);
}

void* lst2_next(LST2* list) {
    if (!list) return nullptr;
    if (list->cursor != &list->tail) list->cursor = list->cursor->next;
    list->forward = true;
    return itemAt(list);
}

void* lst2_prev(LST2* list) {
    if (!list) return nullptr;
    if (list->cursor != &list->head) list->cursor = list->cursor->prev;
    list->forward = false;
    return itemAt(list);
}

void* lst2_last(LST2* list) {
    if (!list) return nullptr;
    list->cursor = list->tail.prev;
    list->forward = false;
    return itemAt(list);
}

int lst2_del(LST2* list) {
    if (!list) return 3;
    Node* c = list->cursor;
    if (c == &list->head || c == &list->tail) return 3;
    c->prev->next = c->next;
    c->next->prev = c->prev;
    list->cursor = list->forward ? c->prev : c->next;
    delete c;
    return 0;
}

int lst2_rm(LST2* list) {
    if (!list) return 4;
    if (list->head.next != &list->tail) return 5;
    delete list;
    return 0;
}

namespace {
struct Entry {
    Entry* next;
    void* value;
    char key[1];  // keylength + 1 bytes follow
};
}  // namespace

struct OHASH {
    int size;
    int keylength;
    Entry** buckets;
};

OHASH* ohash_create(int size, int keylength) {
    if (size < 0 || keylength < 0) return nullptr;
    OHASH* t = new (std::nothrow) OHASH{size, keylength, nullptr};
    if (!t) return nullptr;
    t->buckets = new (std::nothrow) Entry*[static_cast<size_t>(size) + 1]();
    if (!t->buckets) {
        delete t;
        return nullptr;
    }
    return t;
}

int ohash_hash(OHASH* table, const char* key) {
    if (!table || !key || table->size == 0) return 0;
    long sum = 0;
    for (int i = 0; i < table->keylength && key[i]; ++i) sum += static_cast<signed char>(key[i]);
    // Keys with high-bit bytes sum below zero: take the non-negative remainder.
    long r = sum % table->size;
    return static_cast<int>(r < 0 ? r + table->size : r);
}

static Entry** findSlot(OHASH* table, const char* key) {
    Entry** slot = &table->buckets[ohash_hash(table, key)];
    while (*slot && std::strncmp((*slot)->key, key, static_cast<size_t>(table->keylength)) != 0)
        slot = &(*slot)->next;
    return slot;
}

int ohash_insert(OHASH* table, const char* key, void* value) {
    if (!table || !key) return -1;
    if (*findSlot(table, key)) return 1;
    void* mem = ::operator new(sizeof(Entry) + static_cast<size_t>(table->keylength), std::nothrow);
    if (!mem) return -1;
    Entry* e = static_cast<Entry*>(mem);
    e->value = value;
    std::memset(e->key, 0, static_cast<size_t>(table->keylength) + 1);
    std::strncpy(e->key, key, static_cast<size_t>(table->keylength));
    Entry** head = &table->buckets[ohash_hash(table, key)];
    e->next = *head;
    *head = e;
    return 0;
}

void* ohash_member(OHASH* table, const char* key) {
    if (!table || !key) return nullptr;
    Entry* e = *findSlot(table, key);
    return e ? e->value : nullptr;
}

void* ohash_delete(OHASH* table, const char* key) {
    if (!table || !key) return nullptr;
    Entry** slot = findSlot(table, key);
    Entry* e = *slot;
    if (!e) return nullptr;
    *slot = e->next;
    void* value = e->value;
    ::operator delete(e);
    return value;
}

void* ohash_destroy(OHASH* table) {
    if (!table) return nullptr;
    for (int b = 0; b <= table->size; ++b) {
        if (Entry* e = table->buckets[b]) {
            table->buckets[b] = e->next;
            void* value = e->value;
            ::operator delete(e);
            return value;
        }
    }
    delete[] table->buckets;
    delete table;
    return nullptr;
}
