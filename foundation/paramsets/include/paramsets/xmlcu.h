// XMLCU: texts built from XML elements with the values of a parameter set.
//
// An element's text is made of its own character data and of its STRING (literal text),
// PARAMETER (a parameter name as its text, with an optional FORMAT child holding a printf
// format) and FILE (a file name as its text) children, in document order; other children
// (COMMAND, STDIN, ID ...) are not part of it. References use the `$` notation of CU
// (paramrefs.h): expandParameters splits an element's character data into STRING and
// PARAMETER children.
#pragma once

#include "kitext/rwestring.h"
#include "paramsets/paramrefs.h"

class CVConfiguration;
class CvXMLElement;
class RWCollection;

class XMLCU {
  public:
    // Where an element comes from: a client's request, or the server's own configuration
    // (stored queries). Only configured elements may read files.
    enum Origin { clientElement = 0, configuredElement = 1 };

    // With `substitute` 0 the text shows each PARAMETER as its reference ("$name") and
    // reads no file: no parameter value and no file content can reach it. Otherwise
    // parameters take their values from `configuration` (its base sets too; the current
    // set when null); a name that is not set, or that holds PASSWD, PASSWORD or SECRET,
    // gives "XXX parameter NAME unset XXX". FILE parts are read only for a configured
    // element: in a client's element they raise CvException ("FILE parts are not
    // accepted in a client's request").
    static RWEString constructString(const CvXMLElement& element, CVConfiguration* configuration,
                                     int substitute);
    static RWEString constructString(const CvXMLElement& element, CVConfiguration* configuration,
                                     int substitute, Origin origin,
                                     CU::ValueQuoting quoting = CU::plainValues);
    // Splits the references in the element's own character data into STRING and
    // PARAMETER children, in place (child elements are not visited).
    static void expandParameters(CvXMLElement& element);
    // Adds (as RWCollectableString, owned by the caller) the names of the PARAMETER
    // elements at or below the element, without duplicates; the number added.
    static int parametersInEntry(RWCollection& names, const CvXMLElement& element,
                                 CVConfiguration* configuration);
    // Whether a FILE element stands at or below the element.
    static bool hasFileParts(const CvXMLElement& element);
    // Whether a parameter name suggests a credential (PASSWD, PASSWORD, SECRET, any case).
    static bool isCredentialName(const RWCString& name);
};
