// The report's hierarchy agent and its expression factory.
#include "reportcore/reporthierarchyagent.h"

#include <iostream>
#include <memory>
#include <string>

#include "domtree/dataset.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwtools/hierarchyextracter.h"
#include "kitext/exception.h"
#include "reportcore/reportengine.h"
#include "tracelog/trace.h"

namespace {

// The child element of that name, added at the end when the parent has none.
CvXMLElement& childOf(CvXMLElement& parent, const char* name) {
    int index = 0;
    if (CvXMLElement* found = parent.getElement(index, name)) return *found;
    return *parent.appendElement(name);
}

// Moves every `name` child of from's `section` child, in order, to the end of `to`.
void moveChildren(CvXMLElement& from, const char* section, const char* name, CvXMLElement& to) {
    int index = 0;
    CvXMLElement* source = from.getElement(index, section);
    if (!source) return;
    int i = 0;
    while (CvXMLElement* child = source->getElement(i, name)) {
        source->removeChild(child);
        --i;  // the next child moved into the removed one's place
        to.appendChild(child);
    }
}

}  // namespace

// ---------------------------------------------------------------- factory

ReportHierarchyFactory::ReportHierarchyFactory(CvGateway& gateway, ReportEngine* engine, CvExpStateInitializer* init)
    : HierarchyExtracterFactory(gateway, 0, 0, 0, "|", init, nullptr), _engine(engine) {}

ReportHierarchyFactory::~ReportHierarchyFactory() = default;

RWEString ReportHierarchyFactory::expression(RWEString first, RWEString second) {
    {
        const std::string line = std::string("HIERARCHY EXPRESSION: ") + first.data() + "." + second.data() + "\n";
        RWMutexLock::LockGuard guard(CvOutputStreamLock::_ostream_lock);
        std::cout << line << std::flush;
    }
    return _engine->hierarchyExpression(first, second);
}

RWEString ReportHierarchyFactory::fieldExpression(RWEString a, RWEString b, RWEString c, RWEString d) {
    return _engine->hierarchyExpression(a, b, c, d);
}

// ---------------------------------------------------------------- agent

ReportHierarchyAgent::ReportHierarchyAgent(CvGateway& gateway, ReportEngine* engine, CvExpStateInitializer* init)
    : _gateway(gateway), _factory(std::make_unique<ReportHierarchyFactory>(gateway, engine, init)) {}

ReportHierarchyAgent::~ReportHierarchyAgent() = default;

void ReportHierarchyAgent::process(CvXMLElement* target, CvXMLElement* query) {
    if (!target || !query) throw CvException("hierarchy query invalid: no query or no result");
    SmartPtr<HierarchyExtracter> extracter = _factory->make(*query);
    if (!extracter) throw CvException("hierarchy query invalid: " + CvXMLio::writeToString(query));
    if (!extracter->run(_gateway)) throw CvException("error running hierarchy query: " + extracter->errorText());
    SmartPtr<DataSetCreator> creator = extracter->latestResult();
    if (!creator) throw CvException("hierarchy extractor generated no XML result.");
    const RWEString text = creator->generateData(-1);
    const std::unique_ptr<CvXMLElement> document(CvXMLio::elementFromString(text));
    if (!document) throw CvException("hierarchy extractor generated bad XML: " + text);
    moveChildren(*document, "SCHEMA", "CLASS", childOf(*target, "SCHEMA"));
    moveChildren(*document, "DATA", "OBJECT", childOf(*target, "DATA"));
}
