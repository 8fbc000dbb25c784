// What cvpm writes into its log of a text a client sent: at most a few KB of it and its
// size. Any local client may send a frame up to the frame limit, and a small compressed
// frame inflates to megabytes.
#pragma once

#include <cstddef>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/rwestring.h"

namespace procmgr {

inline constexpr size_t kLoggedTextBytes = 2048;

inline RWEString loggedText(const RWEString& text, size_t most = kLoggedTextBytes) {
    if (text.length() <= most) return text;
    return RWEString(text.data(), most) + "... (" +
           RWEString(std::to_string(text.length()).c_str()) + " bytes)";
}

// An element a client sent, as XML text, bounded as above.
inline RWEString loggedElement(CvXMLElement* element) {
    return loggedText(CvXMLio::writeToString(element));
}

}  // namespace procmgr
