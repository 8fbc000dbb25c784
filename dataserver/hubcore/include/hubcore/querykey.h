// QueryKey: a query's key in the result cache, built part by part. While short it is the
// text of its parts; past kTextBytes it becomes "#sha256:" and the hex SHA-256 of the
// whole text, so that the key of a large request is not another copy of the request.
// A text key never starts with '#', so the two kinds never meet.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kitext/rwestring.h"

class QueryKey {
  public:
    static constexpr size_t kTextBytes = 4096;

    QueryKey();
    ~QueryKey();
    QueryKey(const QueryKey&) = delete;
    QueryKey& operator=(const QueryKey&) = delete;

    QueryKey& operator+=(std::string_view part);
    QueryKey& operator+=(char c) { return *this += std::string_view(&c, 1); }
    // The part's length, ':' and the part: parts that differ never join to the same text.
    void addPart(std::string_view part);
    // The key; the builder is empty after it.
    RWEString take();

  private:
    struct Digest;
    std::string _text;
    std::unique_ptr<Digest> _digest;
};
