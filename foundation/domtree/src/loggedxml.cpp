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

RWEString loggedRequest(const RWEString& text) {
    // Masked after the cut: a secret the cut splits is masked to the excerpt's end.
    const size_t shown = std::min(text.length(), kitext::kLoggedTextBytes);
    return kitext::loggedExcerpt(maskSecrets(RWEString(text.data(), shown)), text.length(),
                              SIZE_MAX);
}
