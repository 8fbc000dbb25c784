// XMLCU: texts built from XML elements with the values of a parameter set.
#pragma once

#include "kitext/rwestring.h"

class CVConfiguration;
class CvXMLElement;

class XMLCU {
  public:
    // The element's content as one string. Option 0 gives the element's own text and
    // CDATA children joined as they were written: no parameter is substituted and no
    // file is read, so a text sent by a client cannot reach the process's files or
    // secrets. The configuration is not used by option 0; any other option throws
    // CvException ("XMLCU::constructString(): option N is not supported").
    static RWEString constructString(const CvXMLElement& element, CVConfiguration* configuration,
                                     int option);
};
