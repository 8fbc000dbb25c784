#include "reportdefs/datetimescope.h"
#include "reportdefs/reportdefreader.h"

ReportDefReaderSched::ReportDefReaderSched(DSConnection& connection, int taskId,
                                           RWEString mainTable, RWEString keyColumn,
                                           RWEString contextUse)
    : ReportDefReader(connection, taskId, mainTable, keyColumn, contextUse) {}

ReportDefReaderSched::~ReportDefReaderSched() = default;

RWEString ReportDefReaderSched::mainTableId() const {
    RWEString text(_mainTable);
    text += ".Task_Id, ";
    return text;
}

RWEString ReportDefReaderSched::mainTableJobId() const {
    RWEString text(_mainTable);
    text += ".Job_Id, ";
    return text;
}

RWEString ReportDefReaderSched::mainTableName() const {
    RWEString text(_mainTable);
    text += ", RG_TaskList, ";
    return text;
}

RWEString ReportDefReaderSched::mainTableJoin() const {
    RWEString text("WHERE PM_Report.Id = ");
    text += _mainTable;
    text += ".Sched_Task_Fk AND Active_Task.Task_Id = RG_TaskList.Id ";
    return text;
}

RWEString ReportDefReaderSched::andMainId() const {
    RWEString text("AND ");
    text += _mainTable;
    text += ".Task_Id = ";
    text += decimalText(_mainId);
    return text;
}

RWEString ReportDefReaderSched::snapReportDefTable() const {
    return "RG_TaskList";
}
