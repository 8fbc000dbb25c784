#include "domtree/loggedxml.h"

#include <algorithm>
#include <cstdint>

#include "domtree/secretmask.h"
#include "domtree/xmlio.h"
#include "kitext/clienttext.h"

RWEString loggedElement(const CvXMLElement* element) {
    uint64_t total = 0;
    const RWEString shown = CvXMLio::writeExcerpt(element, kitext::kLoggedTextBytes, total);
    return kitext::loggedExcerpt(shown, total);
}

namespace {

// Masked after the cut: a secret the cut splits is masked to the excerpt's end. Whether the
// text was cut is told by the unmasked excerpt: masking changes its length.
RWEString maskedExcerpt(const RWEString& shown, uint64_t total) {
    const RWEString masked = maskSecrets(shown);
    if (shown.length() >= total) return masked;
    return masked + kitext::cutMark(total);
}

}  // namespace

RWEString loggedRequest(std::string_view text) {
    const size_t shown = std::min(text.size(), kitext::kLoggedTextBytes);
    return maskedExcerpt(RWEString(text.data(), shown), text.size());
}

RWEString loggedRequest(const RWEString& text) {
    return loggedRequest(std::string_view(text.data(), text.length()));
}

RWEString loggedRequest(const CvXMLElement* request) {
    uint64_t total = 0;
    const RWEString shown = CvXMLio::writeExcerpt(request, kitext::kLoggedTextBytes, total);
    return maskedExcerpt(shown, total);
}
