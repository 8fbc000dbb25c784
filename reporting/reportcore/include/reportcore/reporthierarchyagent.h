// ReportHierarchyAgent: answers a report request's hierarchy query over the report's
// gateway into the report's XML result. The query is compiled by ReportHierarchyFactory,
// whose expression hooks hand every expression of the query to the report engine; the
// extracter's data set is parsed and its CLASS elements are moved to the end of the
// target's SCHEMA, its OBJECT elements to the end of the target's DATA (in the extracter's
// order). A target without SCHEMA or DATA gains the missing element; a generated document
// without one contributes nothing of it.
#pragma once

#include <memory>

#include "gwtools/extracterfactory.h"
#include "kitext/rwestring.h"

class CvExpStateInitializer;
class CvGateway;
class CvXMLElement;
class ReportEngine;

class ReportHierarchyFactory : public HierarchyExtracterFactory {
  public:
    // The base with no special or automatic members, the separator "|", the initializer
    // (not owned) and the process's configuration; the engine is not owned.
    ReportHierarchyFactory(CvGateway& gateway, ReportEngine* engine, CvExpStateInitializer* init);
    ~ReportHierarchyFactory() override;

    // Prints "HIERARCHY EXPRESSION: first.second" on standard output (under the output
    // lock) and answers the engine's hierarchyExpression(first, second).
    RWEString expression(RWEString first, RWEString second) override;
    // The engine's hierarchyExpression(a, b, c, d), unchanged; nothing printed.
    RWEString fieldExpression(RWEString a, RWEString b, RWEString c, RWEString d) override;

  private:
    ReportEngine* _engine;
};

class ReportHierarchyAgent {
  public:
    // The gateway and the engine are not owned; the factory is the agent's own.
    ReportHierarchyAgent(CvGateway& gateway, ReportEngine* engine, CvExpStateInitializer* init);
    ReportHierarchyAgent(const ReportHierarchyAgent&) = delete;
    ReportHierarchyAgent& operator=(const ReportHierarchyAgent&) = delete;
    virtual ~ReportHierarchyAgent();

    // Runs the query and moves its result into the target. CvException, before anything
    // is moved: "hierarchy query invalid: " + the query as XML (no extracter), "error
    // running hierarchy query: " + the extracter's error, "hierarchy extractor generated no
    // XML result.", "hierarchy extractor generated bad XML: " + the text; the factory's own
    // exceptions pass unchanged.
    virtual void process(CvXMLElement* target, CvXMLElement* query);

    ReportHierarchyFactory& factory() { return *_factory; }

  private:
    CvGateway& _gateway;
    std::unique_ptr<ReportHierarchyFactory> _factory;
};
