#include "aggcore/agutils.h"

#include <memory>

#include "dbext/localxmlquery.h"
#include "domtree/xmlelement.h"
#include "formula/parser.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "qiface/xmlqueryinterface.h"

namespace {

const char* const invalidExpression = "Invalid expression specified \n";

// A compiled text counts as compiled only when it is valid: a filter that does not yield a
// number keeps its tree but is invalid.
bool compiled(const CvExpression& e) {
    return e.isValid() && e.root() != nullptr;
}

CvExpression* compileExpression(CvPackage* package, const RWEString& text, CvExpState* state) {
    return new CvExpression(text.data(), nullptr, package, nullptr, 0, nullptr, nullptr, state);
}

Filter* compileFilter(CvPackage* package, const RWEString& text, CvExpState* state) {
    if (!package) throw CvException("Invalid Filter specified \nno package to filter");
    return new Filter(*package, text, nullptr, 0, state);
}

[[noreturn]] void fail(const char* lead, const CvExpression& e) {
    throw CvException(RWEString(lead) + e.errorString());
}

}  // namespace

RWEString CvAgUtils::getCDATA(CvXMLElement* element, RWEString name) {
    if (!element) return RWEString();
    CvXMLElement* child = element->getNamedElement(name);
    return child ? child->getCharacterDataString() : RWEString();
}

void CvAgUtils::visit(RWEString expression, CvExpVisitor& visitor) {
    if (expression.isNull()) return;
    CvParserState parsed;
    parsed.text = expression;
    {
        CvExpParser parser;
        parser.parseExpression(parsed);
    }
    std::unique_ptr<CvExpNode> root(parsed.root);
    if (!root) throw CvException(RWEString("Error parsing expression. ") + parsed.error);
    root->traverse(visitor);
}

int CvAgUtils::getFilteredObjects(CvPackage* package, RWEString filter, CvExpState& state,
                                  CvObjectList& result, CvObjectList* source) {
    // The candidates are read in place (the package's own list when there is no source):
    // copying them took one reference per object for nothing.
    CvObjectList none;
    if (source == &result) {
        none = *source;  // appending to the list being read
        source = &none;
    }
    const CvObjectList& candidates = source ? *source : (package ? package->objects() : none);
    if (filter.isNull()) {
        result += candidates;
        return result.entries();
    }
    if (candidates.entries() == 0) return result.entries();
    SmartPtr<Filter> compiledFilter = getFilter(package, filter, state, 0);
    for (CvObjectBody* object : candidates.objects())
        if (compiledFilter->apply(Filterable(object)) == 1) result.append(object);
    return result.entries();
}

SmartPtr<CvExpression> CvAgUtils::getExpression(CvPackage* package, RWEString text,
                                                CvExpState& state, int mustCompile) {
    SmartPtr<CvExpression> e(compileExpression(package, text, &state));
    if (mustCompile && !compiled(*e)) fail(invalidExpression, *e);
    e->initialiseRun(&state);
    return e;
}

SmartPtr<Filter> CvAgUtils::getFilter(CvPackage* package, RWEString text, CvExpState& state,
                                      int) {
    SmartPtr<Filter> f(compileFilter(package, text, &state));
    if (!compiled(*f)) fail("Invalid Filter specified \n", *f);
    f->initialiseRun(&state);
    return f;
}

AttributeType CvAgUtils::validateExpression(CvPackage* package, RWEString text,
                                            CvExpState* state) {
    if (text.isNull()) return UNKNOWN;
    std::unique_ptr<CvExpression> e(compileExpression(package, text, state));
    if (!compiled(*e)) fail(invalidExpression, *e);
    return e->returnType();
}

void CvAgUtils::validateFilter(CvPackage* package, RWEString text, CvExpState* state) {
    if (text.isNull()) return;
    std::unique_ptr<Filter> f(compileFilter(package, text, state));
    if (!compiled(*f)) fail("Invalid filter specified \n", *f);
}

RWEString CvAgUtils::string(CvException e) {
    RWEString out(RWCString(e.message().data(), e.message().size()));
    const RWEString details[] = {e.context(), e.originator(), e.code(), e.vendorMessage(),
                                 e.traceMessage()};
    bool first = true;
    for (const RWEString& d : details) {
        if (d.isNull()) continue;
        out += first ? "\n" : ", ";
        out += d;
        first = false;
    }
    return out;
}

bool CvAgUtils::sessionLost(XMLQueryInterface& query) {
    auto* provider = dynamic_cast<ConnectionProviderInterface*>(&query);
    if (!provider) return false;
    try {
        return !provider->getConnection().isValid();
    } catch (const CvException&) {
        return false;  // none opened yet: the first query opens one
    }
}

void CvAgUtils::renewConnection(XMLQueryInterface& query) {
    CvXMLElement request(nullptr, "QUERY");
    request.setAttribute("Type", "DB", 1);
    auto* policy = new CvXMLElement(&request, "SET_VALUE");
    policy->setAttribute("Name", "DB.ConnectionPolicy", 1);
    policy->setAttribute("Value", "virgin", 1);
    request.appendChild(policy);
    delete query.executeQuery(request);
}
