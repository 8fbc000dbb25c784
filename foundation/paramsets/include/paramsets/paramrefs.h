// References to parameters of the current set inside configuration entries: a '$' and a
// dotted name ("mkdir $Paths.Work"), ended by a blank, tab, newline, quote, semicolon,
// parenthesis or another '$'. A backslash before the '$' escapes it. The name may end in
// a qualifier (":end") that selects the value's text form.
//
// An expanded entry holds its text in children: STRING (literal text), PARAMETER (a
// name, with an optional FORMAT child) and FILE (a file whose content is inserted).
// Substitution is one pass from left to right: inserted values are never searched again,
// so a value that refers to itself cannot loop.
#pragma once

#include "kit/cstring.h"
#include "kitext/rwestring.h"

class CVConfiguration;
class FormFileEntry;
class RWCollection;

class CU {
  public:
    // How parameter values go into a constructed string: as they are, or each as one
    // single-quoted shell word (for texts that are run as commands).
    enum ValueQuoting { plainValues = 0, shellWords = 1 };

    static const char* const PARAMREGEXP;

    // The position of the first reference at or after `from` that no backslash escapes
    // (RW_NPOS when none) and its length, '$' included.
    static size_t findReference(const RWCString& text, size_t from, size_t& length);
    // The text as one single-quoted shell word ("'" inside written '\'').
    static RWEString shellWord(const RWCString& text);
    // True when the first reference in the text is not escaped.
    static int isParameter(const RWCString& text);
    // With `unquote`, every backslash goes and the character after it stays.
    static RWEString unquoteString(RWEString text, int unquote);
    // Every reference replaced by its value in the current set (empty for names the set
    // does not hold); 1 when all resolved, 0 when one did not or there is no current set
    // (then `out` is untouched). Escapes are not honoured here.
    static int getParameterValue(const RWCString& text, RWEString& out);
    // Splits the references of the text children into PARAMETER children.
    static void expandParameters(FormFileEntry& entry, int wrapValues, const char* textLabel);
    // The string of an expanded entry with the values of `cfg` (the current set when
    // null). Unresolved parameters and files become marker texts ("XXX parameter <name> unset
    // XXX").
    static RWEString constructString(FormFileEntry& entry, int withOwnValues, CVConfiguration* cfg);
    // As above; `resolved` becomes 1 when every parameter and file was found, else 0, so
    // that a caller can refuse to run a command holding a marker.
    static RWEString constructString(FormFileEntry& entry, int withOwnValues, CVConfiguration* cfg,
                                     ValueQuoting quoting, int& resolved);
    // Adds (as RWCollectableString, owned by the caller) the names of the PARAMETER
    // children below the entry, without qualifier and without duplicates; the number
    // added.
    static int parametersInEntry(RWCollection& names, FormFileEntry& entry, CVConfiguration* cfg);
    // Substitutes references in the label and values in place (children too at depth 0
    // or with `recursive`); 1 when every substitution succeeded.
    static int expandFFEParameters(FormFileEntry& entry, int recursive, int depth);
    // The text with every reference replaced by its value in `cfg` (empty for names the
    // set does not hold, the text unchanged without a set).
    static RWEString substituteParameters(const RWCString& text, CVConfiguration* cfg);
};
