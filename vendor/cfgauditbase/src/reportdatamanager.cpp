#include "cfgauditbase/reportdatamanager.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cfgauditbase/reportdatastream.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/directory.h"

namespace {

RWEString handleText(int handle) {
    return RWEString(handle, RWEString::formatInt);
}

void removeFile(const RWEString& name) {
    while (::unlink(name.data()) != 0 && errno == EINTR) {
    }
}

}  // namespace

// One handle: its stream, and whether unlinkTransactionFiles removed the stream's file.
struct ReportDataManager::Slot {
    std::unique_ptr<ReportDataStream> stream;
    bool removed = false;
};

HarnexScenarioManager::~HarnexScenarioManager() = default;

ReportDataManager::ReportDataManager(int taskId, const RWEString& spoolDirectory,
                                     HarnexScenarioManager& scenarioManager,
                                     XMLQueryInterface* queryInterface)
    : _taskId(taskId),
      _spoolDirectory(spoolDirectory),
      _scenarioManager(scenarioManager),
      _queryInterface(queryInterface) {
    const char* home = std::getenv("ZANDOR_NTHOME");
    _ntHome = home ? RWEString(home) : RWEString("C:\\APP");
}

ReportDataManager::~ReportDataManager() {
    while (!_transactions.empty()) transactionStop();
    _streams.clear();
}

int ReportDataManager::openDataStream(const RWEString& tag) {
    errno = 0;
    // A status that cannot be read passes here and fails the writability test.
    if (Directory::exists(_spoolDirectory.data()) == 0)
        throw CvException("Report spool directory not found: " + _spoolDirectory);
    Directory directory(_spoolDirectory);
    if (!directory.isWriteable()) {
        RWEString message = "Cannot open temporary file in report spool directory: " + _spoolDirectory;
        if (errno != 0) message += RWEString(", Error: ") + std::strerror(errno);
        throw CvException(message);
    }
    // The file is made and listed under the lock: a kill removes every file made.
    const std::lock_guard<std::mutex> guard(_filesLock);
    // The name comes from creating the file exclusively (mode 0600).
    const RWEString path = directory.uniqueFilename("CVP");
    if (path.isNull())
        throw CvException("Unable to create unique filename in report spool dir: " + _spoolDirectory);
    std::unique_ptr<ReportDataStream> stream = makeStream(tag, path);
    if (!stream->isValid()) {
        stream.reset();
        removeFile(path);  // the file made for the name is ours and nothing else knows it
        throw CvException("Failed to open temp report file: " + path);
    }
    stream->applyCreationMode();
    const int handle = entries();
    auto slot = std::make_unique<Slot>();
    slot->stream = std::move(stream);
    ReportDataStream* added = slot->stream.get();
    _streams.push_back(std::move(slot));
    if (!_transactions.empty()) _transactions.back()->add(added);
    return handle;
}

std::unique_ptr<ReportDataStream> ReportDataManager::makeStream(const RWEString& tag,
                                                                const RWEString& path) {
    return std::make_unique<ReportDataStream>(tag, path);
}

ReportDataManager::Slot& ReportDataManager::slot(int handle) {
    if (handle < 0 || handle >= entries())
        throw CvException("Invalid file handle. No stream associated with: " + handleText(handle));
    return *_streams[static_cast<size_t>(handle)];
}

std::ostream& ReportDataManager::stream(int handle) {
    Slot& s = slot(handle);
    if (s.removed || !s.stream->isValid())
        throw CvException("Temporary report file turned bad: " + s.stream->filename());
    return s.stream->stream();
}

RWEString ReportDataManager::streamFilename(int handle) {
    return slot(handle).stream->filename();
}

RWEString ReportDataManager::streamTag(int handle) {
    return slot(handle).stream->tag();
}

CvXMLElement* ReportDataManager::query(const RWEString& name) {
    if (_querySet) {
        int position = 0;
        while (CvXMLElement* e = _querySet->getElement(position, "QUERY")) {
            const CvXMLAttr* attr = e->getAttributeNode("Name");
            const RWEString own = attr ? attr->value() : RWEString();
            if (own == name) return e;
        }
    }
    throw CvException("Query not defined in XML query set: " + name);
}

RWEString ReportDataManager::getLocalIdForNearestEntity(int instanceId, const RWEString& entity) {
    RWEString localId;
    if (PREntityInstance* instance = _scenarioManager.getEntityInstance(instanceId, entity))
        localId = instanceLocalId(rwLeadingInt(instance->id().data()));
    if (localId.isNull())
        throw CvException("Unable to find local id for instance = " + handleText(instanceId));
    return localId;
}

void ReportDataManager::unlinkAllFiles() {
    const std::lock_guard<std::mutex> guard(_filesLock);
    std::vector<RWEString> names;
    for (const auto& s : _streams)
        if (!s->removed) names.push_back(s->stream->filename());
    for (const auto& t : _transactions) t->forget();
    _streams.clear();
    for (const RWEString& name : names) removeFile(name);
}

void ReportDataManager::unlinkTransactionFiles() {
    if (_transactions.empty()) return;
    const std::lock_guard<std::mutex> guard(_filesLock);
    ReportTransaction& innermost = *_transactions.back();
    for (RWCollectable* c : innermost.streams()) {
        auto* stream = static_cast<ReportDataStream*>(c);
        stream->close();
        stream->invalidate();
        removeFile(stream->filename());
        for (const auto& s : _streams)
            if (s->stream.get() == stream) s->removed = true;
    }
    innermost.forget();
}

void ReportDataManager::removeFilesForExit() {
    // Never unlocked: the process exits next, and the main thread must make no new file.
    _filesLock.lock();
    for (const auto& s : _streams)
        if (!s->removed) removeFile(s->stream->filename());
}

void ReportDataManager::recordFilenames() {
    for (const auto& s : _streams) {
        if (s->removed) continue;
        const RWEString& name = s->stream->filename();
        try {
            if (!_queryInterface) throw CvException("No database connection for Task_AddFile.");
            CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
            request.startProcedure("Task_AddFile");
            request.addProcedureArg(CvXMLQuery::_INT, handleText(_taskId), CvXMLQuery::_EMPTY, true);
            request.addProcedureArg(CvXMLQuery::_STRING, name, CvXMLQuery::_EMPTY, true);
            request.endNode();
            const std::unique_ptr<CvXMLElement> reply(_queryInterface->executeQuery(request));
        } catch (CvException& e) {
            e.context("Trying to save name in Task_FileName table: " + name);
            throw;
        }
    }
}

void ReportDataManager::transactionStart() {
    _transactions.push_back(std::make_unique<ReportTransaction>(this));
}

void ReportDataManager::transactionStop() {
    if (_transactions.empty()) return;
    std::unique_ptr<ReportTransaction> innermost = std::move(_transactions.back());
    _transactions.pop_back();
    innermost.reset();  // closes its streams
}

int ReportDataManager::inScenario(int instanceId, RWEString entity) {
    return _scenarioManager.inScenario(instanceId, entity);
}

int ReportDataManager::seriesForCell(int cellInstanceId) {
    return _scenarioManager.seriesForCell(cellInstanceId);
}

RWEString ReportDataManager::instanceName(int instanceId) {
    return _scenarioManager.instanceName(instanceId);
}

RWEString ReportDataManager::instanceLabel(int instanceId) {
    return _scenarioManager.instanceLabel(instanceId);
}

RWEString ReportDataManager::instanceLocalId(int instanceId) {
    return _scenarioManager.instanceLocalId(instanceId);
}

RWEString ReportDataManager::contextUseTag() {
    return _scenarioManager.contextUseTag();
}

RWEString ReportDataManager::instanceMapName(int instanceId) {
    return _scenarioManager.instanceMapName(instanceId);
}

RWEString ReportDataManager::instanceMapLabel(int instanceId) {
    return _scenarioManager.instanceMapLabel(instanceId);
}

int ReportDataManager::separation(RWEString entity1, RWEString entity2) {
    return _scenarioManager.separation(entity1, entity2);
}

int ReportDataManager::getInScenarioInstances(RWEString entity, RWCollection& out) {
    return _scenarioManager.getInScenarioInstances(entity, out);
}

int ReportDataManager::getInScenarioEntityInstances(RWEString entity, RWCollection& out) {
    return _scenarioManager.getInScenarioEntityInstances(entity, out);
}

PREntityInstance* ReportDataManager::getEntityInstance(int instanceId, RWEString entity) {
    return _scenarioManager.getEntityInstance(instanceId, entity);
}

void ReportDataManager::populateTempScenarioTable(RWEString entity, RWEString scenarioId) {
    _scenarioManager.populateTempScenarioTable(entity, scenarioId);
}

void ReportDataManager::populateScenarioInstanceTable(RWEString first, RWEString second) {
    _scenarioManager.populateScenarioInstanceTable(first, second);
}

void ReportDataManager::truncateScenarioInstanceTable() {
    _scenarioManager.truncateScenarioInstanceTable();
}

RWEString ReportDataManager::getEntityId(RWEString entity) {
    return _scenarioManager.getEntityId(entity);
}
