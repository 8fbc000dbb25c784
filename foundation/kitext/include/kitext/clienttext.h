// What a server that takes small command texts from its clients (cvpm, the task manager's
// children, the service registry, the event server's clients, the aggregator, the alarm
// engine) accepts of one text, and what it writes of a client's text into its log. Any local
// client may connect, and a small compressed frame inflates to megabytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kitext/rwestring.h"

namespace kitext {

// The largest frame payload, and the largest inflated text, of one command.
inline constexpr int64_t kCommandTextBytes = int64_t{1} << 20;
// The most XML nodes (elements, attributes, texts) one command of the process manager's
// clients may hold; the task manager's children, the service registry's clients and the
// event server's clients are held to it as well.
inline constexpr long kPmCommandNodes = 10000;
// The most XML nodes of one command to a job server (the aggregator, the alarm engine):
// a job of up to 50,000 tasks.
inline constexpr long kJobCommandNodes = 100000;

// The text of a compressed frame, inflated to at most `limit` bytes. CvException
// "Inflated text exceeds the limit of N bytes" for more, "ZLIB decompression failure" for
// data that does not inflate.
RWEString inflatedText(const char* data, unsigned length, int64_t limit);

// How much of a client's text one log line shows.
inline constexpr size_t kLoggedTextBytes = 2048;
// At most `most` bytes of the text, and when it is longer its size: "... (N bytes)".
RWEString loggedText(const RWEString& text, size_t most = kLoggedTextBytes);
// The same for a text of `total` bytes of which only `shown`, its beginning, was kept.
RWEString loggedExcerpt(const RWEString& shown, uint64_t total, size_t most = kLoggedTextBytes);
// The mark that ends a cut text's excerpt: "... (N bytes)", N its whole size.
RWEString cutMark(uint64_t total);

}  // namespace kitext
