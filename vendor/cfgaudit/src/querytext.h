// Placeholder substitution in the "Select" text of query definitions: the first occurrence
// is replaced, later ones stay, and the stored definition keeps its placeholders.
#pragma once

#include <memory>

#include "kitext/rwestring.h"

class CvXMLElement;

// The text with its first `what` replaced by `by`; unchanged when `what` does not occur.
RWEString replaceFirst(RWEString text, const char* what, const RWEString& by);

// The definition's Select with its first `what` replaced by `by`, in place.
void replaceInSelect(CvXMLElement& definition, const char* what, const RWEString& by);

// A copy of the definition whose Select has its first `what` replaced by `by`.
std::unique_ptr<CvXMLElement> withSelect(const CvXMLElement& definition, const char* what,
                                         const RWEString& by);
