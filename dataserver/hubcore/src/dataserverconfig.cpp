// The data server's configuration entry: its syntax with the controllers' parts, the
// pre-defined queries and query files, and the event server's part; then the start-up.
#include <iostream>
#include <memory>
#include <string>

#include "dbext/dbmanager.h"
#include "domtree/xmlelement.h"
#include "eventhub/eventserver.h"
#include "hubcore/adminquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/userquery.h"
#include "hubcore/dscontext.h"
#include "hubcore/identityservice.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/queryexecutor.h"
#include "hubcore/resultstreamer.h"
#include "hubtrace.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"
#include "templstore/querystore.h"
#include "templstore/querytemplate.h"
#include "tracelog/trace.h"

namespace {

// The server's own rules; the controllers add theirs (their QUERIES entries among them).
// QUERYFILE admits an entry without a value, so that the query-file step names that fault.
const char* const kSyntax =
    "(DATASERVER 0 0\n"
    "  (QUERIES 0 0 0 1)\n"
    "  (EXTERNAL.* 0 0 0 -1 (COMMAND 1 1 0 1))\n"
    "  (HELPER.* 0 0 0 -1 (COMMAND 1 1 0 1))\n"
    "  (QUERYFILE 0 1)\n"
    "  (EVENTS\n"
    "    (INPUTS 0 0 0 1\n"
    "      (FILE 1 1 0 1) (PIPE 1 1 0 1) (SERVICE 1 1)\n"
    "      (TIME 1 2 0 -1\n"
    "        (SEND 0 -1 1 -1 (STRING 1) (PARAMETER 1 1 (FORMAT 1 1 0 1)) (FILE 1 1)))\n"
    "      (DBMS_ALERTS 0 0 0 -1\n"
    "        (DB 0 0 1 1\n"
    "          (DATABASE 0 1 1 1 (STRING 1 1 0 1) (PARAMETER 1 1 0 1 (FORMAT 1 1 0 1)) (FILE 1 1 0 "
    "1))\n"
    "          (USER 0 1 1 1 (STRING 1 1 0 1) (PARAMETER 1 1 0 1 (FORMAT 1 1 0 1)) (FILE 1 1 0 "
    "1))\n"
    "          (PASSWORD 0 1 1 1 (STRING 1 1 0 1) (PARAMETER 1 1 0 1 (FORMAT 1 1 0 1)) (FILE 1 1 0 "
    "1)))\n"
    "        (ALERT 1 1 1 -1 (STRING 1) (PARAMETER 1 1 (FORMAT 1 1 0 1)) (FILE 1 1)\n"
    "          (SEND 0 -1 1 -1 (STRING 1) (PARAMETER 1 1 (FORMAT 1 1 0 1)) (FILE 1 1)))))\n"
    "    (PREPROCESS 0 0 0 1\n"
    "      (GROUP 1 -1 1 -1 (TRANSLATE 2 -1 0 -1) (CONTROL 2 2) (GROUP 1 -1 0 -1 recurse)))\n"
    "    (OUTPUTS 0 0 0 1 (PIPEDIR 1 1 0 1) (SERVICE 1 1 0 1))))\n";

std::string printed(FormFileEntry& entry) {
    std::ostringstream os;
    entry.write(os, 4, "  ");
    return os.str();
}

}  // namespace

int DataServer::checkSyntax(FormFileEntry& entry) {
    if (hubcore::dataServerTrace().on())
        hubcore::trace("DataServer::checkSyntax(...)", "checking...");
    FormFileEntry syntax;
    syntax.readFromString(kSyntax);
    syntax.newentry(ConfigurationManager::syntaxFFE(), -1);
    syntax.newentry(CVConfiguration::syntaxFFE(), -1);
    QueryControllerManager& manager = QueryControllerManager::getInstance();
    for (int i = 0; i < manager.controllerCount(); ++i)
        manager.controller(i)->contributeSyntax(syntax);
    RWEString errors;
    FormFileEntry* offending = nullptr;
    const int ok = entry.checkSyntax(syntax, errors, &offending);
    if (!ok) {
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        std::cerr << "ERROR: Syntax error in DataServer file:\n\t" << errors.data();
        if (offending)
            std::cerr << "\n        " << printed(*offending);
        else
            std::cerr << "\n";
        std::cerr.flush();
    }
    return ok;
}

int DataServer::readQueries(FormFileEntry& queries) {
    static const char* const where = "DataServer::readQueries";
    if (hubcore::dataServerTrace().on()) hubcore::trace("DataServer::readQueries(...)", "");
    QueryControllerManager& manager = QueryControllerManager::getInstance();
    for (int i = 0; i < queries.numberOfNodes(); ++i) {
        FormFileEntry& query = *queries.entry(i);
        QueryController* controller = manager.controllerForQuery(query);
        if (!controller) {
            hubcore::trace(where, "ERROR: DataServer config - unrecognized query type.");
            RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
            std::cerr << "ERROR: Unrecognized query type:\n      " << printed(query);
            std::cerr.flush();
            return 0;
        }
        std::unique_ptr<CvXMLElement> element(controller->translateQuery(query, 1));
        if (!element) return 0;
        if (!QueryStore::getInstance().setPredefinedQuery(*element)) return 0;
    }
    return 1;
}

int DataServer::processQueryFiles(FormFileEntry& entry) {
    RWOrdered files;
    entry.namedentries(files, "QUERYFILE");
    for (size_t i = 0; i < files.entries(); ++i) {
        auto* file = static_cast<FormFileEntry*>(files[i]);
        if (file->numberOfStrings() == 0) {
            if (hubcore::dataServerTrace().on()) {
                RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
                std::cerr
                    << "DataServer::processQueryFiles(..): ERROR: Query Filename not specified\n";
            }
            return 0;
        }
        RWEString name;
        file->concatStrings(name, 0, nullptr, " ");
        const int result = QueryStore::getInstance().processQueryFile(name);
        if (!result) return result;
    }
    return 1;
}

int DataServer::readEntry(FormFileEntry& entry) {
    if (hubcore::dataServerTrace().on()) hubcore::trace("DataServer::readEntry(...)", "");
    RWOrdered connects;
    entry.namedentries(connects, "EVENTS.INPUTS.DBMS_ALERTS.CONNECT");
    for (size_t i = 0; i < connects.entries(); ++i)
        static_cast<FormFileEntry*>(connects[i])->name("DB");
    if (!checkSyntax(entry)) throw CvException("ERROR: DataServer config file invalid");
    if (FormFileEntry* queries = entry.namedentry("QUERIES", 0))
        if (!readQueries(*queries)) throw CvException("ERROR: Failed to parse pre-defined queries");
    if (!processQueryFiles(entry))
        throw CvException("ERROR: Failed to process pre-defined queries");
    if (_eventServer && !_eventServer->readEntry(entry))
        throw CvException("ERROR: Failed to configure event server");
    if (hubcore::dataServerTrace().on()) hubcore::trace("DataServer::readEntry(...)", "finished.");
    return 1;
}

void DataServer::version(const RWEString& text) {
    if (_identity) _identity->setVersion(text);
}

void DataServer::configFileName(const RWEString& name) {
    if (_identity) _identity->setConfigFile(name);
}

void DataServer::newController(QueryController* controller) {
    QueryControllerManager::getInstance().newController(controller);
}

bool DataServer::canBeTerminated() {
    return QueryControllerManager::getInstance().canBeTerminated();
}

void DataServer::initControllers() {
    QueryControllerManager& manager = QueryControllerManager::getInstance();
    // The controllers know their server before they initialise (their init reads it).
    manager.setDataServer(*this);
    if (manager.initialise()) {
        if (_identity) _identity->setQueryTypes(manager.getQueryTypes());
    } else {
        happy(false);
        hubcore::trace("DataServer::init", "ERROR: Failed initialisation of Query Controllers.");
    }
    if (_identity && _identity->fd < 0)
        hubcore::trace("DataServer::init", "Warning: Identity service initialization failed.");
    // The login controller sets whether passwords are needed; without one they are not.
    _passwordsRequired = UserQueryController::passwordsRequired() ? 1 : 0;
}

void DataServer::doStartupQueries() {
    if (hubcore::dataServerTrace().on()) hubcore::trace("DataServer::doStartupQueries()", "");
    CvQueryTemplateList list;
    if (QueryStore::getInstance().getStartupQueryTemplates(list)) {
        SmartPtr<DataServerContext> context(
            new DataServerContext(this, SmartPtr<MTServerSocketStream>(), DataContent::FFE, 1));
        {
            std::lock_guard<std::mutex> guard(_contextsLock);
            _contexts.push_back(context);
        }
        QueryResultStreamer streamer;
        QueryParallelExecutor executor(streamer, QueryControllerManager::getInstance(), list);
        try {
            executor.execute(*context);
        } catch (CvException& e) {
            hubcore::trace("DataServer::doStartupQueries()", e.asString().str());
        }
    }
    if (hubcore::dataServerTrace().on())
        hubcore::trace("DataServer::doStartupQueries()", "finished");
}

void DataServer::run() {
    static const char* const where = "DataServer::run()";
    if (hubcore::dataServerTrace().on()) hubcore::trace(where, "starting");
    newController(new AdminQueryController);
    if (GlobalCurrentConfig)
        RWEDBManager::setPurgeInterval(
            GlobalCurrentConfig->parameterValueAsInt("DbIdlePurgeInterval"));
    initControllers();
    if (happy()) {
        if (_identity && _identity->fd >= 0) _identity->go();
        startContextCheckThread();
        if (_eventServer) {
            if (hubcore::dataServerTrace().on()) hubcore::trace(where, "Starting EventServer");
            _eventServer->start();
        }
        std::thread startup([this] { doStartupQueries(); });
        startup.join();
        if (_listener && _socketResult >= 0)
            monitorSocket();
        else
            while (happy()) rwSleep(1000);
    }
    hubcore::trace(where, "completed");
}
