// Helpers of the collections that compile attribute paths (see traversal.h for the path
// syntax): splitting off the first step, bounding the number of steps, the package name
// of a PACKAGE(name) step, the collections a path uses, and the filter of a relation step.
#pragma once

#include <memory>

#include "formula/filterable.h"
#include "formula/traversal.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

namespace cvpath {

inline void fail(RWEString* title, RWEString* message, const RWEString& heading, const RWEString& text) {
    if (title) *title = heading;
    if (message) *message = text;
}

// The first step of `path` into `step`; the "." that ends it, or null when it is the last.
// Text that directly follows a filter's "]" stays in the step, where splitting it reports it.
inline const char* firstStep(const char* path, RWEString& step) {
    const char* end = TraversalSpec::token(path);
    while (end && *end != '.') end = TraversalSpec::token(end);
    step = end ? RWEString(path, static_cast<size_t>(end - path)) : RWEString(path);
    return end;
}

// More than `limit` steps, counted without copying the text.
inline bool longerThan(const char* path, int limit) {
    int steps = 1;
    for (const char* p = path;;) {
        const char* end = TraversalSpec::token(p);
        while (end && *end != '.') end = TraversalSpec::token(end);
        if (!end) return false;
        if (++steps > limit) return true;
        p = end + 1;
    }
}

inline RWEString stripBlanks(const RWEString& text) {
    size_t from = 0, to = text.length();
    while (from < to && (text[from] == ' ' || text[from] == '\t')) ++from;
    while (to > from && (text[to - 1] == ' ' || text[to - 1] == '\t')) --to;
    return RWEString(text.data() + from, to - from);
}

// Adds the collection to `used` (may be null) unless it is there.
inline void record(RWOrdered* used, FilterableCollection* collection) {
    if (used && collection && !used->find(collection)) used->insert(collection);
}

// The filter of a relation step compiled against the step's target (none for an empty
// text); false, with the messages written, when it is invalid. `withReason` adds the
// filter's own error text (a step inside a longer path).
inline bool stepFilter(FilterableCollection& target, const RWEString& text, int buildOptions,
                       bool withReason, const RWEString& packageName, RWEString* title,
                       RWEString* message, std::unique_ptr<Filter>& filter) {
    if (text.isNull()) return true;
    filter = std::make_unique<Filter>(target, text, nullptr, buildOptions, nullptr);
    RWEString why;
    if (filter->valid(why)) return true;
    RWEString reason = "Invalid filter [" + text + "] for Package " + packageName;
    if (withReason) reason += " (" + why + ")";
    fail(title, message, "Invalid Filter", reason);
    filter.reset();
    return false;
}

}  // namespace cvpath
