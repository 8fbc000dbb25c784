// What a log line shows of an XML text that a client or a peer sent: at most
// kitext::kLoggedTextBytes of it and, when it is longer, its size (kitext/clienttext.h).
// Neither copies more of the text than that.
#pragma once

#include <string_view>

#include "kitext/rwestring.h"

class CvXMLElement;

// The element as its XML text.
RWEString loggedElement(const CvXMLElement* element);
// A request's text with its secrets masked (domtree/secretmask.h), from its text or its
// element.
RWEString loggedRequest(std::string_view text);
RWEString loggedRequest(const RWEString& text);
RWEString loggedRequest(const CvXMLElement* request);
