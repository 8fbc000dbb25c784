// CvXMLFFETranslator: a request in the parenthesised form to an XML element, under
// translation rules that are themselves form-file entries:
//
//   (ENTRY name [element] [up] ...)  an entry of that name (".*": any name) becomes an
//                                    element (of the entry's own name when none is given);
//                                    with "up" the element takes the place of the element
//                                    it would have been a child of.
//   (STRINGS (ATTRIBUTE name [all]) ...)  the entry's values in order become attributes;
//                                    "all" takes the rest, joined with blanks. Values left
//                                    over (or all, without STRINGS) become character data.
//   (SUBENTRIES rule ...)            the rules of the sub-entries: ENTRY rules,
//                                    (ATTRIBUTE entry attribute) making a sub-entry an
//                                    attribute, or CDATA_LITERAL making the sub-entries
//                                    the element's character data as written. Without
//                                    SUBENTRIES, sub-entries are carried over as elements of
//                                    their own names.
//
// The rules given are one ENTRY rule, or an entry holding ENTRY rules for the request.
// An entry, or a sub-entry, that no rule covers, or an entry name carried over that is no
// element name (letters, digits, "_", "-", "."; not starting with a digit, "-" or "."),
// makes the whole translation null.
#pragma once

class CvXMLElement;
class FormFileEntry;

class CvXMLFFETranslator {
  public:
    // A new element owned by the caller, or null.
    static CvXMLElement* translate(FormFileEntry& request, FormFileEntry* rules);
};
