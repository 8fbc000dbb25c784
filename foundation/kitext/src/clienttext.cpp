#include "kitext/clienttext.h"

#include <algorithm>
#include <string>
#include <utility>

#include "kitext/exception.h"
#include "kitext/zlib.h"

namespace kitext {

RWEString inflatedText(const char* data, unsigned length, int64_t limit) {
    bool good = true;
    const size_t cap = static_cast<size_t>(limit);
    RWCString plain = ZLIB::decompressRaw(data, length, 0, &good, cap);
    if (good) return RWEString(std::move(plain));
    if (plain.length() >= cap)
        throw CvException(RWEString::format("Inflated text exceeds the limit of %lld bytes",
                                            static_cast<long long>(limit)));
    throw CvException("ZLIB decompression failure");
}

RWEString loggedText(const RWEString& text, size_t most) {
    return loggedExcerpt(text, static_cast<uint64_t>(text.length()), most);
}

RWEString loggedExcerpt(const RWEString& shown, uint64_t total, size_t most) {
    if (total <= most && shown.length() == total) return shown;
    return RWEString(shown.data(), std::min<size_t>(shown.length(), most)) + cutMark(total);
}

RWEString cutMark(uint64_t total) {
    return RWEString("... (") + RWEString(std::to_string(total).c_str()) + " bytes)";
}

}  // namespace kitext
