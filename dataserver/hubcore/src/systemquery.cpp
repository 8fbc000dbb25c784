#include "hubcore/systemquery.h"

#include <cctype>
#include <string>

#include "domtree/loggedxml.h"
#include "domtree/secretmask.h"
#include "domtree/xmlio.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/translationtemplates.h"
#include "hubtrace.h"
#include "kit/collections.h"
#include "kit/ignorecase.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "statusinfo/queryinformers.h"
#include "sysutil/formfile.h"
#include "sysutil/stdioforker.h"
#include "templstore/querystore.h"
#include "templstore/querytemplate.h"

namespace {

hubcore::TraceLevel systemLevel("Trace.SystemQuery");

bool queryTraced() {
    return hubcore::dataQueryTrace().level() > 0;
}
bool controllerTraced() {
    return systemLevel.level() > 0 || hubcore::dataQueryTrace().level() > 0;
}

// The rule of a stored SYSTEM query under QUERIES: the least and most number of
// arguments, then the least and most number of occurrences.
const char* const kSyntaxRule =
    "(SYSTEM 1 1\n"
    "  (ID 0 -1 0 1 (STRING 1) (PARAMETER 1 1 (FORMAT 1 1 0 1)) (FILE 1 1))\n"
    "  (SET_VALUE 2)\n"
    "  (STRING 1)\n"
    "  (PARAMETER 1 1 (FORMAT 1 1 0 1))\n"
    "  (FILE 1 1)\n"
    "  (STDIN (STRING 1) (PARAMETER 1 1 (FORMAT 1 1 0 1)) (FILE 1 1))\n"
    "  (COMMAND\n"
    "    (STDIN (STRING 1) (PARAMETER 1 1 (FORMAT 1 1 0 1)) (FILE 1 1))\n"
    "    (STRING 1) (PARAMETER 1 1 (FORMAT 1 1 0 1)) (FILE 1 1)))\n";

CvException failure(const RWEString& message) {
    CvException e(message);
    e.context("System Query Execution Failure");
    e.originator("DataServer");
    return e;
}

bool isCommandPart(const CvXMLNode* node) {
    if (node->getNodeType() == CvXMLNode::ELEMENT_NODE) {
        const RWEString& name = static_cast<const CvXMLElement*>(node)->getNodeName();
        for (const char* part : {"STRING", "PARAMETER", "FILE", "STDIN", "COMMAND"})
            if (rwEqualIgnoreCase(name.view(), part)) return true;
        return false;
    }
    const std::string& text = static_cast<const CvXMLCharacterData*>(node)->getData().str();
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) return true;
    return false;
}

// The parts of a request that would reach the shell (its own text, STRING, PARAMETER,
// FILE, STDIN and COMMAND children) as one text; empty when there are none.
std::string commandParts(const CvXMLElement& request) {
    CvXMLElement parts(nullptr, "QUERY");
    bool any = false;
    for (int i = 0; i < request.getChildCount(); ++i) {
        const CvXMLNode* node = request.getChildNode(i);
        if (!isCommandPart(node)) continue;
        parts.appendChild(static_cast<CvXMLNode*>(node->copy()));
        any = true;
    }
    return any ? CvXMLio::writeToString(&parts).str() : std::string();
}

bool endsWithLockSetting(const RWEString& name) {
    return rwEndsWithIgnoreCase(name.view(), ".QUERYLOCKINCACHE");
}

}  // namespace

const char* const SystemQuery::QueryType = "SYSTEM";
const char* const SystemQueryController::ClientCommandRefused =
    "SYSTEM commands must be defined in the server's configuration";

SystemQuery::SystemQuery() : DataQuery(QueryType) {}

SystemQuery::SystemQuery(const SystemQuery& other) : DataQuery(other), _timeout(other._timeout) {}

void SystemQuery::setValues() {
    DataQuery::setValues();
    const RWEString name = queryType() + ".QueryTimeout";
    if (Parameter* p = configuration().parameter(name, 0, 1)) {
        int value = configuration().parameterValueAsInt(name);
        // A request's 0 failed at once and a negative value waited without limit while
        // the query held a slot of the concurrency limit: take the configured value.
        if (value < 1 && p->owningConfiguration() == &configuration()) {
            CVConfiguration* base = configuration().baseConfig();
            value = base && base->parameter(name, 0, 1) ? base->parameterValueAsInt(name) : 0;
        }
        if (value >= 1) _timeout = value;
    }
    if (queryTraced()) hubcore::trace("SystemQuery::setValues()", "Timeout: " + std::to_string(_timeout));
}

int SystemQuery::run(DataServerContext& context) {
    if (queryTraced()) hubcore::trace("SystemQuery::run()", specifier().str());
    int result = 1;
    const RWEString first = commandFromElement(&_request);
    if (!first.isNull() && first.length() > 0)
        result = execute(context, first, stringFromElement(_request.getNamedElement("STDIN")));
    RWOrdered commands;
    _request.getNamedElements(commands, "COMMAND");
    for (size_t i = 0; i < commands.entries(); ++i) {
        auto* command = static_cast<CvXMLElement*>(commands[i]);
        const RWEString text = commandFromElement(command);
        if (text.length() == 0) continue;
        if (!result) continue;
        result = execute(context, text, stringFromElement(command->getNamedElement("STDIN"))) ? 1 : 0;
    }
    return result;
}

int SystemQuery::execute(DataServerContext& context, RWEString command, RWEString stdinText) {
    static const char* const where = "SystemQuery::execute(command)";
    if (queryTraced()) hubcore::trace(where, specifier().str() + " - " + kitext::loggedText(command).str());
    if (!data().isValid()) return 0;
    RWEString out, err;
    const int result = forkCommand(command, stdinText, out, err);
    if (result) {
        addRawString(context, out);
        if (queryTraced() && err.length() > 0) hubcore::trace(where, "Command stderr: " + kitext::loggedText(err).str());
        return result;
    }
    hubcore::trace(where, "failed");
    throw failure("Command: \"" + command + ". failed.\n");
}

int SystemQuery::forkCommand(RWEString command, RWEString stdinText, RWEString& out, RWEString& err) {
    return StdioStringForker::forkCommand(command, stdinText, out, err, _timeout);
}

DataQuery* SystemQuery::copy() const {
    return new SystemQuery(*this);
}

int SystemQuery::parametersUsed(RWOrdered& names) {
    DataQuery::parametersUsed(names);
    names.append(new RWCollectableString(queryType() + ".QueryTimeout"));
    return static_cast<int>(names.entries());
}

void SystemQuery::checkVariableSetting(RWEString&, RWEString& value) {
    if (value.str().find('`') != std::string::npos)
        throw CvException("Illegal backtick <`> character in parameter value");
}

// ---- SystemQueryController

SystemQueryController::SystemQueryController() : QueryController(SystemQuery::QueryType) {
    translationRules().clear();
    setTranslationRules(hubtemplates::SYSTEM);
}

SystemQueryController::~SystemQueryController() = default;

void SystemQueryController::contributeSyntax(FormFileEntry& syntax) {
    FormFileEntry* queries = syntax.namedentry("QUERIES", 0);
    if (!queries) queries = syntax.newentry("QUERIES", nullptr);
    auto* rule = new FormFileEntry;
    if (!rule->readFromString(kSyntaxRule)) {
        delete rule;
        hubcore::trace("SystemQueryController::contributeSyntax()", "ERROR: the SYSTEM rule does not read");
        return;
    }
    queries->newentry(rule, -1);
}

ConfigInformer* SystemQueryController::getInformer() {
    std::call_once(_informerOnce, [this] { _informer = std::make_unique<SystemQueryInformer>(*this); });
    return _informer.get();
}

void SystemQueryController::initializeConfig() {
    if (controllerTraced()) hubcore::trace("SystemQueryController::initializeConfig()", "");
    if (GlobalCurrentConfig)
        ensureParameterExists(*GlobalCurrentConfig, "STRING", (_type + ".QueryTimeout").data(), "180");
    QueryController::initializeConfig();
}

DataQuery* SystemQueryController::newQuery() {
    return new SystemQuery;
}

DataQuery* SystemQueryController::makeQuery(CvXMLElement& request) {
    static const char* const where = "SystemQueryController::makeQuery(..)";
    auto refuse = [&] {
        hubcore::trace(where, std::string(ClientCommandRefused) + ": " +
                                  loggedRequest(&request).str());
        CvException e(ClientCommandRefused);
        e.originator("DataServer");
        return e;
    };
    const std::string own = commandParts(request);
    const RWEString id = request.getAttribute("Id");
    QueryStore& store = QueryStore::getInstance();
    const CvQueryTemplate* stored = nullptr;
    if (!id.isNull() && store.storedTemplateExists(id)) {
        const CvQueryTemplate* t = store.getStoredTemplate(id);
        if (rwEqualIgnoreCase(t->getQueryContent().getAttribute("Type").view(), _type.view()))
            stored = t;
    }
    if (!stored) {
        // A request without a stored query runs nothing: only an empty one is taken.
        if (!own.empty()) throw refuse();
        return QueryController::makeQuery(request);
    }
    const CvXMLElement& content = stored->getQueryContent();
    // The stored query's own text resolved by a caller is the same query; anything else
    // is the client's text.
    if (!own.empty() && own != commandParts(content)) throw refuse();
    CvXMLElement resolved(content);
    for (int i = 0; i < request.getAttributeCount(); ++i) {
        const CvXMLAttr* a = request.getAttributeNode(i);
        resolved.setAttribute(a->name(), a->value(), 1);
    }
    for (int i = 0; i < request.getChildCount(); ++i) {
        const CvXMLNode* node = request.getChildNode(i);
        if (isCommandPart(node) || node->getNodeType() != CvXMLNode::ELEMENT_NODE) continue;
        const auto* e = static_cast<const CvXMLElement*>(node);
        // Locked items are never evicted: only the configuration may lock them.
        if (e->getNodeName() == "SET_VALUE" && endsWithLockSetting(e->getAttribute("Name"))) {
            if (controllerTraced()) hubcore::trace(where, "a request's own lock setting is ignored");
            continue;
        }
        resolved.appendChild(static_cast<CvXMLNode*>(e->copy()));
    }
    std::unique_ptr<DataQuery> q(newQuery());
    q->fromConfiguration(1);
    if (!q->readEntry(resolved)) return nullptr;
    return q.release();
}

SystemQueryController* addSystemController(QueryControllerManager& manager) {
    auto* controller = new SystemQueryController;
    manager.newController(controller);
    return controller;
}
