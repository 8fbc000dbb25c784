#include "trafficstore/scenarioloader.h"

#include <cctype>
#include <vector>

#include "dbext/bulkcolumn.h"
#include "dbext/bulkinserter.h"
#include "dbext/dbexception.h"
#include "kit/collectable.h"
#include "kitext/databuffer.h"
#include "kitext/exception.h"

namespace {

void check(const RWDBStatus& status) { CvDBException::throwOnError(status); }

// An optional minus sign and at least one digit, nothing else.
bool isDecimal(const RWCString& text) {
    size_t i = text.length() > 0 && text[0] == '-' ? 1 : 0;
    if (i >= text.length()) return false;
    for (; i < text.length(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- ScenarioLoader

ScenarioLoader::ScenarioLoader(int taskId, RWDBConnection connection, int columnSize)
    : _connection(connection), _taskId(taskId), _columnSize(columnSize) {}

ScenarioLoader::~ScenarioLoader() = default;

void ScenarioLoader::addInstance(int entityId, int instanceId) {
    if (!_inserter) {
        auto inserter = std::make_unique<RWEBulkInserter>("RG_SCENARIO");
        _taskColumn = inserter->addColumn("INT", "Task_Id", _columnSize);
        _entityColumn = inserter->addColumn("INT", "Entity_Id", _columnSize);
        _instanceColumn = inserter->addColumn("INT", "INSTANCE_ID", _columnSize);
        _inserter = std::move(inserter);
    }
    _taskColumn->addValue(RWEString(_taskId));
    _entityColumn->addValue(RWEString(entityId));
    _instanceColumn->addValue(RWEString(instanceId));
}

void ScenarioLoader::flush() {
    if (!_inserter) return;
    // The deletion and the new rows commit together, or neither does.
    const bool own = !_connection.inTransaction();
    if (own)
        check(_connection.beginTransaction());
    else
        check(_connection.executeSql("SAVEPOINT scenario_loader").status());
    try {
        check(_connection.executeSql("delete from RG_SCENARIO where task_id = $1", {RWDBValue(_taskId)}).status());
        _inserter->execute(_connection);
        if (own)
            check(_connection.commitTransaction());
        else
            check(_connection.executeSql("RELEASE SAVEPOINT scenario_loader").status());
    } catch (...) {
        try {
            if (own) {
                if (_connection.inTransaction()) _connection.rollbackTransaction();
            } else {
                _connection.executeSql("ROLLBACK TO SAVEPOINT scenario_loader");
                _connection.executeSql("RELEASE SAVEPOINT scenario_loader");
            }
        } catch (...) {
            // The first failure is the one to report.
        }
        throw;
    }
    _inserter.reset();
    _taskColumn = _entityColumn = _instanceColumn = nullptr;
}

// ---------------------------------------------------------------- ScenarioInstanceDataMaker

ScenarioInstanceDataMaker::ScenarioInstanceDataMaker(RWEString entityId) : _entityId(entityId) {}

ScenarioInstanceDataMaker::~ScenarioInstanceDataMaker() = default;

RWEString ScenarioInstanceDataMaker::tableName() { return "hrx_cfg_scenario_tmp"; }

RWEString ScenarioInstanceDataMaker::schema() {
    RWEString text("  <SCHEMA>\n   <CLASS Name=\"");
    text += tableName();
    text += "\">\n";
    text += "    <DATAMEMBER Type=\"INT\" Name=\"ENTITY_ID\"/>\n";
    text += "    <DATAMEMBER Type=\"INT\" Name=\"INSTANCE_ID\"/>\n";
    text += "   </CLASS>\n  </SCHEMA>\n";
    return text;
}

void ScenarioInstanceDataMaker::addObject(DataBuffer& rows, RWCollectable* instance) {
    const auto* id = dynamic_cast<RWCollectableString*>(instance);
    if (!id || !isDecimal(*id) || !isDecimal(_entityId)) {
        RWEString text("Not a scenario instance row: entity \"");
        text += _entityId;
        text += "\", instance \"";
        if (id) text += *id;
        text += "\"";
        throw CvException(text);
    }
    RWEString row(" <OBJECT> <![CDATA[");
    row += _entityId;
    row += "\t";
    row += *id;
    row += "]]> </OBJECT>\n";
    rows.append(row.data(), static_cast<unsigned>(row.length()));
}
