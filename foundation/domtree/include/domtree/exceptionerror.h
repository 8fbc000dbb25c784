// ExceptionError: exceptions as XML error documents and back.
#pragma once

#include "kit/cstring.h"

class CvException;
class CvXMLElement;

class ExceptionError {
  public:
    // A new ERROR element (owned by the caller) with the attribute Message holding the
    // exception's message, and Originator, Code and Context where they are set.
    static CvXMLElement* generateExceptionXML(CvException& e);
    // Throws a CvException described by the text: an ERROR element (alone or inside a
    // RESPONSE) gives its Message and the other attributes above; any other text is the
    // message itself; an empty text gives "Empty error text received".
    [[noreturn]] static void throwExceptionFromXML(const RWCString& text);
};
