// PerformToken: a named tree of tokens, read from and written to form-file entries named
// "token" (value 0 the name, child entries named "token" the sub-tokens). Tokens compare,
// hash and equal by name; sub-tokens are kept in a hash table (their order is its order)
// and may repeat a name.
#pragma once

#include <memory>

#include "kit/collectable.h"
#include "kitext/resizehash.h"

class FormFileEntry;

class PerformToken : public RWCollectableString {
  public:
    explicit PerformToken(const char* name);
    // An unnamed token configured from the entry.
    explicit PerformToken(FormFileEntry& entry);
    PerformToken(const PerformToken&) = delete;
    PerformToken& operator=(const PerformToken&) = delete;
    ~PerformToken() override;

    // Drops every sub-token; then, when the entry is named exactly "token" and has a
    // value, takes value 0 as the name and a sub-token from each child named "token".
    // Entries nested deeper than the form-file reader's limit are refused (CvException).
    void configure(FormFileEntry& entry);
    // A new entry (the caller owns it) describing the token and its sub-tokens.
    FormFileEntry* createFormFileEntry() const;
    // The new sub-token, owned by this token.
    PerformToken* addSubToken(const char* name);
    // 1 when a direct sub-token has that name.
    int subToken(const char* name) const;
    int subTokenCount() const { return static_cast<int>(_subTokens.entries()); }
    const RWHashTable& subTokens() const { return _subTokens; }

  private:
    void configure(FormFileEntry& entry, int depth);
    void clearSubTokens();

    RWEResizeHashTable _subTokens{61, 2};
};
