#include "templstore/querystore.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/tracelevel.h"
#include "storetrace.h"
#include "templstore/querytemplate.h"
#include "tracelog/trace.h"

namespace {

ParameterTraceLevel fileTrace("Trace.Query", "Trace.QueryStore");
ParameterTraceLevel inputTrace(TraceParameters{"Trace.Input", "Trace.QueryStore", "Trace.All"});

// The whole file up to its end or a NUL byte; false when it cannot be read.
bool readQueryFile(const RWEString& file, std::string& text) {
    std::error_code ec;
    if (std::filesystem::is_directory(file.data(), ec)) return false;
    std::ifstream in(file.data(), std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return true;
}

}  // namespace

namespace templstore {

int fileTraceLevel() {
    return fileTrace.level();
}

int inputTraceLevel() {
    return inputTrace.level();
}

void trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

}  // namespace templstore

using templstore::trace;

size_t QueryStore::IdHash::operator()(const RWEString& id) const {
    return rweStringHash(id);
}

QueryStore::QueryStore()
    : storedTemplates(std::make_unique<CvQueryTemplateList>()),
      queryByIdLookup(rweStringHash, 1024),
      sequenceByIdLookup(rweStringHash, 1024) {}

QueryStore::~QueryStore() {
    queryByIdLookup.clear();
    sequenceByIdLookup.clear();
    for (auto& members : storedSequences) members->clearAndDestroy();
}

QueryStore& QueryStore::getInstance() {
    // Made once, thread-safely; never destroyed, since request threads may still use it
    // while the process exits.
    static QueryStore* instance = new QueryStore;
    return *instance;
}

int QueryStore::processQueryFile(const RWEString& file) {
    return processQueryFile(file, RWEString());
}

int QueryStore::processQueryFile(const RWEString& file, const RWEString& expectedType) {
    if (fileTrace.level() >= 2)
        trace("QueryStore::processQueryFile(..)", "Processing Query File - " + file);
    std::string text;
    if (!readQueryFile(file, text)) {
        trace("QueryStore::processQueryFile()", "ERROR: opening file - " + file);
        return 0;
    }
    if (text.empty()) return 0;

    RWEString error;
    const std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromString(RWEString(text), &error));
    const int result = root ? extractAndStoreQueries(root.get(), expectedType) : 0;
    if (result == 0) trace("QueryStore::processQueryFile()", "ERROR: processing file - " + file);
    if (!root) trace("QueryStore::processQueryFile()", "ERROR parsing Query XML: " + error);
    return result;
}

int QueryStore::extractAndStoreQueries(const CvXMLElement* root, const RWEString& expectedType) {
    if (!root) {
        trace("QueryStore::extractAndStoreQueries", "Failed to get XML Document Element");
        return 1;
    }
    int position = 0;
    while (const CvXMLElement* child =
               root->getElement(position, QueryDefinition::QUERY_NODE_NAME.data())) {
        // The document is left as it is: the type is settled on a copy.
        CvXMLElement definition(*child);
        if (!ensureQueryType(definition, expectedType)) return 0;
        if (!setPredefinedQuery(definition)) return 0;
    }
    return 1;
}

bool QueryStore::ensureQueryType(CvXMLElement& e, const RWEString& expectedType) {
    const CvXMLAttr* type = e.getAttributeNode(QueryDefinition::QUERY_TYPE_NAME);
    if (type && !type->value().isNull()) {
        if (expectedType.isNull() || type->value() == expectedType) return true;
        trace("QueryStore::ensureQueryType()",
              "ERROR: Expected query type - " + expectedType + " -- found - " + type->value());
        return false;
    }
    if (expectedType.isNull()) {
        trace("QueryStore::ensureQueryType()", "ERROR: Desired query type is NULL.");
        return false;
    }
    e.setAttribute(QueryDefinition::QUERY_TYPE_NAME, expectedType, 1);
    return true;
}

int QueryStore::setPredefinedQuery(const CvXMLElement& e) {
    const CvQueryTemplate t(e);
    return t.isASequence() ? storeQuerySequence(t) : storeQueryTemplate(t);
}

int QueryStore::storeQueryTemplate(const CvQueryTemplate& t) {
    const RWEString id = t.getQueryId();
    if (id.isNull()) {
        trace("QueryStore::storeQueryTemplate",
              "ERROR: Predefined Query Request missing Id attribute");
        return 0;
    }
    {
        // The check and the insertion are one step, so two threads cannot both store an id.
        LockGuard guard(monitor());
        if (!queryByIdLookup.contains(id)) {
            _storeQueryTemplate(t, id);
            return 1;
        }
    }
    trace("QueryStore::storeQueryTemplate()", "ERROR: Attempt to redefine Query with id - " + id);
    return 0;
}

int QueryStore::storeQuerySequence(const CvQueryTemplate& t) {
    const RWEString id = t.getQueryId();
    if (id.isNull()) {
        trace("QueryStore::storeQuerySequence",
              "ERROR: Predefined Query Sequence Request missing Id attribute");
        return 0;
    }
    // A sequence may not take a plain query's id either: requests for the id would
    // always reach the query, never the sequence.
    auto idTaken = [&]() -> RWEString {
        if (sequenceByIdLookup.contains(id))
            return "ERROR: Attempt to redefine sequence with id - " + id;
        if (queryByIdLookup.contains(id)) return "ERROR: Attempt to redefine Query with id - " + id;
        return RWEString();
    };
    RWEString error;
    {
        LockGuard guard(monitor());
        error = idTaken();
    }
    if (!error.isNull()) {
        trace("QueryStore::storeQuerySequence(..)", error);
        return 0;
    }

    auto members = std::make_unique<RWOrdered>();
    int position = 0;
    while (const CvXMLElement* child =
               t.getQueryContent().getElement(position, QueryDefinition::QUERY_NODE_NAME.data())) {
        const CvQueryTemplate member(*child);
        const RWEString memberId = member.getQueryId();
        if (member.isASequence())
            error = "ERROR: Attempt to nest sequence - " + id + "       Sequences cannot be nested";
        else if (memberId.isNull())
            error = "ERROR: when defining query sequence with id - " + id +
                    "       missing Id attribute for associate query";
        else if (!storedTemplateExists(memberId))
            error = "ERROR: when defining query sequence with id - " + id + " query with id - " +
                    memberId + " was not previously defined";
        if (!error.isNull()) {
            trace("QueryStore::storeQuerySequence(..)", error);
            members->clearAndDestroy();
            return 0;
        }
        members->append(new RWCollectableString(memberId));
    }

    CvXMLElement headerElement(nullptr, QueryDefinition::QUERY_NODE_NAME);
    headerElement.setAttribute(QueryDefinition::QUERY_TYPE_NAME,
                               QueryDefinition::QUERY_SEQUENCE_NAME, 1);
    headerElement.setAttribute(QueryDefinition::QUERY_ID_NAME, id, 1);
    const CvQueryTemplate header(headerElement);
    {
        LockGuard guard(monitor());
        error = idTaken();
        if (error.isNull()) {
            sequenceByIdLookup.insert(id, members.get());
            storedSequences.push_back(std::move(members));
            _storeQueryTemplate(header, id);
            return 1;
        }
    }
    trace("QueryStore::storeQuerySequence(..)", error);
    members->clearAndDestroy();
    return 0;
}

void QueryStore::_storeQueryTemplate(const CvQueryTemplate& t, const RWEString& id) {
    CvQueryTemplate* stored = t.clone();
    storedTemplates->append(stored);
    queryByIdLookup.insert(id, stored);
}

void QueryStore::clearQueryByIdLookup() {
    LockGuard guard(monitor());
    queryByIdLookup.clear();
}

void QueryStore::clearSequenceByIdLookup() {
    LockGuard guard(monitor());
    sequenceByIdLookup.clear();
}

bool QueryStore::storedTemplateExists(const RWEString& id) {
    LockGuard guard(monitor());
    return queryByIdLookup.contains(id);
}

bool QueryStore::storedSequenceExists(const RWEString& id) {
    LockGuard guard(monitor());
    return sequenceByIdLookup.contains(id);
}

CvQueryTemplate* QueryStore::getStoredTemplate(const RWEString& id) {
    CvQueryTemplate* found = nullptr;
    {
        LockGuard guard(monitor());
        if (queryByIdLookup.find(id, found)) return found;
    }
    // The id is the client's: the failure, traced and answered, quotes an excerpt of it.
    throw CvException("No query defined by the id - " + kitext::loggedText(id));
}

RWOrdered* QueryStore::getStoredSequence(const RWEString& id) {
    RWOrdered* found = nullptr;
    {
        LockGuard guard(monitor());
        if (sequenceByIdLookup.find(id, found)) return found;
    }
    throw CvException("No query sequence defined by the id - " + kitext::loggedText(id));
}
