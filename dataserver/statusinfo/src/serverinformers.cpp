#include "statusinfo/serverinformers.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "eventhub/eventserverhooks.h"
#include "eventhub/eventserverparams.h"
#include "informertrace.h"

namespace {

struct MemberTable {
    const char* const* names;
    const DataSetClass::DataType* types;
    size_t count;
};

void addMembers(ConfigInformer& informer, const MemberTable& table) {
    for (size_t i = 0; i < table.count; ++i) informer.addDataMember(table.names[i], table.types[i]);
}

template <size_t N>
MemberTable table(const char* const (&names)[N], const DataSetClass::DataType (&types)[N]) {
    return MemberTable{names, types, N};
}

RWEString sizeText(unsigned long size) {
    return RWEString::format("%lf", static_cast<double>(size));
}

const RWEString kNotAvailable("NOT AVAILABLE");

const char* const kDataServerNames[] = {"PortNumber", "Version", "ConfigFile", "QueryTypes", "Load"};
const DataSetClass::DataType kDataServerTypes[] = {DataSetClass::INT, DataSetClass::STRING,
                                                   DataSetClass::STRING, DataSetClass::STRING,
                                                   DataSetClass::FLOAT};

const char* const kCacheNames[] = {"MaximumCacheSize", "CurrentCacheSize", "NumberOfItems"};
const DataSetClass::DataType kCacheTypes[] = {DataSetClass::FLOAT, DataSetClass::FLOAT,
                                              DataSetClass::INT};

const char* const kCacheItemNames[] = {"Id",          "Size",          "Status",
                                       "Completed Date", "Validity Date", "Lock Status",
                                       "Compressed Status"};
const DataSetClass::DataType kCacheItemTypes[] = {DataSetClass::STRING, DataSetClass::FLOAT,
                                                  DataSetClass::STRING, DataSetClass::TIME,
                                                  DataSetClass::TIME,   DataSetClass::STRING,
                                                  DataSetClass::STRING};

const char* const kEventServerNames[] = {"HoldTime", "HoldCount", "OutputHeartBeatPeriod",
                                         "InputHeartBeatTimeout", "OutputService"};
const DataSetClass::DataType kEventServerTypes[] = {DataSetClass::INT, DataSetClass::INT,
                                                    DataSetClass::INT, DataSetClass::INT,
                                                    DataSetClass::INT};

// The row id every CacheItemInformer writes: a number of its own, never its address.
std::atomic<unsigned long> informerNumbers{0};

}  // namespace

// ---- DataServerInformer

DataServerInformer::DataServerInformer(const RWEString& name, const DataServerSource& server)
    : ConfigInformer(name), _server(server) {
    DataServerInformer::buildModelSchema();
}

void DataServerInformer::buildModelSchema() {
    addMembers(*this, table(kDataServerNames, kDataServerTypes));
}

int DataServerInformer::generateData(InformerContext& context, DataSetClass& cls) {
    statusinfo::trace("DataServerInformer::generateData(..)");
    return generateSingleRow(context, cls, [this](const RWEString& m) { return getDataServerData(m); });
}

RWEString DataServerInformer::getDataServerData(const RWEString& member) const {
    if (member == "PortNumber") return RWEString(_server.getPortNumber());
    if (member == "Version") return _server.getVersion();
    if (member == "ConfigFile") return _server.getConfigFile();
    if (member == "QueryTypes") return _server.getQueryTypes();
    if (member == "Load") return RWEString(_server.getLoad());
    return RWEString();
}

// ---- CacheInformer

CacheInformer::CacheInformer(const RWEString& name, const DataServerSource& server)
    : ConfigInformer(name), _server(server) {
    CacheInformer::buildModelSchema();
}

void CacheInformer::buildModelSchema() {
    addMembers(*this, table(kCacheNames, kCacheTypes));
}

int CacheInformer::generateData(InformerContext& context, DataSetClass& cls) {
    statusinfo::trace("CacheInformer::generateData(..)");
    return generateSingleRow(context, cls,
                             [this](const RWEString& m) { return getCacheData(m, _server); });
}

RWEString CacheInformer::getCacheData(const RWEString& member, const DataServerSource& server) const {
    if (member == "MaximumCacheSize") return sizeText(server.getMaximumSize());
    if (member == "CurrentCacheSize") return sizeText(server.getCurrentSize());
    if (member == "NumberOfItems") return RWEString(server.getNumberOfEntries());
    return RWEString();
}

// ---- CacheItemInformer

CacheItemInformer::CacheItemInformer(const RWEString& name, const DataServerSource& server)
    : ConfigInformer(name),
      _server(server),
      _rowId(RWEString::format("%lx", informerNumbers.fetch_add(1) + 1)) {
    CacheItemInformer::buildModelSchema();
}

void CacheItemInformer::buildModelSchema() {
    addMembers(*this, table(kCacheItemNames, kCacheItemTypes));
    addRelationship("Parent", "Cache");
}

int CacheItemInformer::generateData(InformerContext& context, DataSetClass& cls) {
    statusinfo::trace("CacheItemInformer::generateData(..)");
    const RWBitVec selection = context.getDataMemberSelection();
    // Copies: released on every way out, also when a value throws.
    const std::vector<CacheItemCopy> items = _server.getItems();
    for (const CacheItemCopy& item : items) {
        cls.startNewRow(_rowId);
        for (size_t i = 0; i < dataMemberCount(); ++i)
            if (selection.testBit(i)) addValue(context, cls, getCacheItemData(dataMember(i).name(), item));
    }
    return 0;
}

RWEString CacheItemInformer::getCacheItemData(const RWEString& member, const CacheItemCopy& item) const {
    if (member == "Id") return item.id;
    if (member == "Size") return sizeText(item.size);
    const bool complete = item.status == CacheItemCopy::COMPLETE;
    if (member == "Status") {
        if (item.status == CacheItemCopy::PENDING || item.status == CacheItemCopy::RUNNING) return "Pending";
        return complete ? RWEString("Complete") : kNotAvailable;
    }
    if (member == "Completed Date")
        return complete ? RWEString(item.completedAt.asString("%Y/%m/%d %H:%M:%S")) : kNotAvailable;
    if (member == "Validity Date")
        return complete ? RWEString(item.validUntil.asString("%Y/%m/%d %H:%M:%S")) : kNotAvailable;
    if (member == "Lock Status")
        return !complete ? kNotAvailable : RWEString(item.priority != 0 ? "Locked" : "Unlocked");
    if (member == "Compressed Status")
        return !complete ? kNotAvailable : RWEString(item.compressed ? "Compressed" : "Uncompressed");
    return RWEString();
}

// ---- EventServerInformer

EventServerInformer::EventServerInformer(const RWEString& name, const EventServerParams& settings)
    : ConfigInformer(name), _settings(settings) {
    EventServerInformer::buildModelSchema();
}

void EventServerInformer::buildModelSchema() {
    addMembers(*this, table(kEventServerNames, kEventServerTypes));
}

int EventServerInformer::generateData(InformerContext& context, DataSetClass& cls) {
    statusinfo::trace("EventServerInformer::generateData(..)");
    return generateSingleRow(context, cls, [this](const RWEString& m) { return getEventServerData(m); });
}

RWEString EventServerInformer::getEventServerData(const RWEString& member) const {
    // The event server keeps no hold time or count.
    if (member == "HoldTime" || member == "HoldCount") return "0";
    if (member == "OutputHeartBeatPeriod") return RWEString(_settings.getHeartbeat());
    if (member == "InputHeartBeatTimeout") return RWEString(_settings.getHeartbeatTimeout());
    if (member == "OutputService") return _settings.getOutputPort();
    return RWEString();
}

void registerEventServerInformer() {
    EventServerHooks::setInformerFactory([](const RWEString& name, EventServerParams& params) {
        return std::make_shared<EventServerInformer>(name, params);
    });
}
