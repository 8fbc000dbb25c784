// CvAgUtils: stateless helpers of the aggregation definitions and operators: the text of a
// definition element's child, compiling and checking expressions and filters against a
// package, walking an expression's tree with a visitor, selecting the objects that pass a
// filter, and an exception as one text with its details.
#pragma once

#include "formula/expnode.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "formula/traversal.h"
#include "formula/value.h"
#include "kitext/exception.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvObjectList;
class CvPackage;
class CvXMLElement;
class XMLQueryInterface;

class CvAgUtils {
  public:
    CvAgUtils() = delete;

    // The character data of the first child of that name; empty for a null element or
    // a missing child.
    static RWEString getCDATA(CvXMLElement* element, RWEString name);
    // Lets the visitor see every node of the expression's tree; an empty text does
    // nothing, a text that does not parse throws "Error parsing expression. " + reason.
    static void visit(RWEString expression, CvExpVisitor& visitor);
    // Appends to `result` the candidates (the source list, else all objects of the
    // package) that pass the filter, in candidate order; an empty filter passes all.
    // Answers result's count.
    static int getFilteredObjects(CvPackage* package, RWEString filter, CvExpState& state,
                                  CvObjectList& result, CvObjectList* source);
    // Compiled and initialised for a run with the state; with mustCompile 0 a text that
    // does not compile gives the invalid expression instead of throwing.
    static SmartPtr<CvExpression> getExpression(CvPackage* package, RWEString text,
                                                CvExpState& state, int mustCompile);
    // A filter compiled and initialised for a run; the int has no effect.
    static SmartPtr<Filter> getFilter(CvPackage* package, RWEString text, CvExpState& state,
                                      int);
    // The type the text yields (UNKNOWN for an empty text, which compiles nothing).
    static AttributeType validateExpression(CvPackage* package, RWEString text,
                                            CvExpState* state);
    // Throws when the text is not a filter; an empty text is accepted.
    static void validateFilter(CvPackage* package, RWEString text, CvExpState* state);
    // The message, then the non-empty details (context, originator, code, vendor, trace)
    // after a line end, joined by ", ".
    static RWEString string(CvException e);

    // Whether the interface's own database session is known to be gone (a database restart
    // ended it): only an in-process server knows its connection.
    static bool sessionLost(XMLQueryInterface& query);
    // The interface's next query runs on a fresh connection, opened now.
    static void renewConnection(XMLQueryInterface& query);
};
