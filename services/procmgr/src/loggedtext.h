// What cvpm writes into its log of a text a client sent: at most a few KB of it and its
// size (kitext/clienttext.h).
#pragma once

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/clienttext.h"
#include "kitext/rwestring.h"

namespace procmgr {

using kitext::kLoggedTextBytes;
using kitext::loggedText;

// An element a client sent, as XML text, bounded as above.
inline RWEString loggedElement(CvXMLElement* element) {
    return loggedText(CvXMLio::writeToString(element));
}

}  // namespace procmgr
