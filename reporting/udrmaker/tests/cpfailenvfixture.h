// The environment of a message report as start-up leaves it (MessageEnv, its log lines
// kept) and the fixture of its operations: task 42 prepared over the 24 hours of 2007-04-01
// (one day back from its job time, its instance written by the caller), two more messages
// around the day's end, and the "CPFail Message" report planned over the view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbext/dbmanager.h"
#include "hubclient/dsconnection.h"
#include "dbext/hierarchysqltable.h"
#include "kit/leadingnumber.h"
#include "reportdefs/reportdef.h"
#include "reportsupport/criteria.h"
#include "reportsupport/reportpmlink.h"
#include "testing/cvpm.h"
#include "udrmaker/cpfailhierarchymanager.h"
#include "udrmaker/udrenv.h"
#include "cpfailfixture.h"

namespace udrtest {

// A definition whose output settings the tests set.
class MessageDef : public ReportDef {
  public:
    using ReportDef::_doMissingData;
    using ReportDef::_doRaw;
    using ReportDef::ReportDef;
};

// An environment set up as start-up leaves a message report, its log lines kept.
class MessageEnv : public UDREnv {
  public:
    MessageEnv(const char* reportType, const char* taskId) {
        _reportId = taskId;
        _reportType = reportType;
        _reportDef = std::make_unique<MessageDef>(*this, _reportId);
        _reportDef->setDatabase(tvtest::TestDatabase::instance().name(), tvtest::envText("DBUSER"), RWEString());
        _hierarchyManager.reset(makeCPFailHierarchyManager(*this));
    }
    void log(const char* text, VerbosityLevel level) override { recorded.log(text, level); }

    CPFailHierarchyManager& manager() { return dynamic_cast<CPFailHierarchyManager&>(*_hierarchyManager); }
    void summary(bool on) { _messageSummary = on; }
    void failureRate(bool on) { _failureRate = on; }
    void link(const std::string& address) {
        _pmLink = std::make_unique<ReportPMLink>("cpfm", address, rwLeadingInt(_reportId.data()));
        _pmLink->connect();
    }
    void unlink() { _pmLink.reset(); }
    // A field of the definition (its entity's context 2, the user-defined one).
    void addField(const char* expression, const char* entityId) {
        _reportDef->setContextId("2");
        _reportDef->ReportFieldList::insert(new ReportFieldDef(1, "1", "f", "700", expression, entityId, "h", "h1", "", "",
                                              ColumnSortDirection(), true));
    }
    const RWEString& view() const { return _messageView; }
    MessageDef& def() { return static_cast<MessageDef&>(*_reportDef); }
    // The run's data-server connection, to a server that serves only gateways (no log-in).
    void dataServer(const std::string& address) {
        _connection = std::make_unique<DSConnection>(address.c_str(), 60000, *this, 0);
    }
    // The run's files and services as start-up leaves them: the spool file (its confined
    // path the same), the process manager, the dependency entity ECP.
    void output(const std::string& spool, const std::string& pm, const std::string& dataServer = "") {
        _reportDef->setTaskData("r.log", spool.c_str(), pm.c_str(), dataServer.c_str(), 0, 60, 0, 30, "ECP");
        _spoolPath = spool.c_str();
        setDataLoadWait(5);
    }
    // The number of lines that hold the text (most lines start with the preamble).
    int count(const std::string& text) const {
        int n = 0;
        for (const std::string& l : recorded.lines) n += l.find(text) != std::string::npos;
        return n;
    }
    std::string all() const { return recorded.all(); }

    RecordingLog recorded;
};

// The answer's rows.
inline std::vector<std::string> objects(const CvXMLElement* answer) {
    std::vector<std::string> out;
    if (!answer) return out;
    RWOrdered rows;
    answer->getNamedElements(rows, "DATA.OBJECT");
    for (size_t i = 0; i < rows.entries(); ++i)
        out.emplace_back(static_cast<CvXMLElement*>(rows.at(i))->getCharacterDataString().data());
    return out;
}

inline std::vector<std::string> texts(const std::vector<tvtest::CvpmFrame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(f.text);
    return out;
}

class MessageEnvDb : public MessageDb {
  protected:
    void SetUp() override {
        MessageDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Task 42: the 24 hours of 2007-04-01 (one day back from its job time); its
        // instance written by the caller, so the preparation keeps it.
        for (const char* sql : {
                 "INSERT INTO pm_dtscope (id, scopetype, includecurrent, includeholidays, holidaysonly, sundays,"
                 " mondays, tuesdays, wednesdays, thursdays, fridays, saturdays, timeunit, howmanyunits) VALUES"
                 " (3, 'R', 'N', 'Y', 'N', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'D', 1)",
                 "INSERT INTO rg_tasklist (id, dtscopeid) VALUES (42, 3)",
                 "INSERT INTO active_task (task_id, job_id) VALUES (42, 420)",
                 "INSERT INTO active_job (job_id, job_time) VALUES (420, '2007-04-02 10:30')",
                 "INSERT INTO rg_scenario (task_id, instance_id, entity_id, resolved) VALUES (42, 601, 6, false)",
                 "INSERT INTO hrx_cpf_message VALUES ('2007-04-01 23:30', 601, '9', 1, 0, '5551006', '0704012330'),"
                 " ('2007-04-02 00:00', 601, '9', 1, 0, '5551007', '0704020000')",
                 // The user-defined dictionary's PCMD messages: entity PcmdMsg (10) of
                 // context 2 with the field cfc, stored in HRX_PCMD_MESSAGE.
                 "DELETE FROM cvd_col_def WHERE table_id = 710", "DELETE FROM cvd_dict_table WHERE table_id = 710",
                 "DELETE FROM cvd_table_group WHERE table_id = 710",
                 "DELETE FROM cv_file_table_map WHERE table_id = 710",
                 "INSERT INTO cvn_entity (entity_id, entity_name) VALUES (10, 'PcmdMsg')",
                 "INSERT INTO cvn_entity_context (entity_id, context_id, parent_entity_id) VALUES (10, 2, NULL)",
                 "INSERT INTO cvd_field_def (field_id, entity_id, field_aggregator, field_emits_aggregator,"
                 " field_type, datatype) VALUES (700, 10, 'S', 'S', 'C', 1)",
                 "INSERT INTO cvd_dict_name (field_id, namespace_id, name) VALUES (700, 0, 'cfc')",
                 "INSERT INTO cvd_dict_table VALUES (710, 10, 'HRX_PCMD_MESSAGE', 0, NULL, 'N')",
                 "INSERT INTO cv_file_table_map VALUES (710, 7)",
                 "INSERT INTO cvd_table_group (table_id, table_base_name, frequency_id) VALUES (710, 'HRX_PCMD', 3)",
                 "INSERT INTO cvd_col_def (field_id, table_id, col_name) VALUES (700, 710, 'cfc')"})
            run(sql);
        configureDictionary();
    }
    // The message view as the dictionary's join rows give it.
    static void noteView(MessageEnv& env) {
        env.manager().noteRelation("7", "HRX_CPF_MESSAGE_VW", "", "", "", "", 0);
    }
    // The "CPFail Message" report: its view augmented, timstrin sorted, cfc with criteria.
    void plan(MessageEnv& env, CvXMLElement* query, CriteriaSet* onCfc) {
        noteView(env);
        env.augmentCPFailTableHierarchy();
        env.manager().setQueryDefinition(query);
        env.manager().addField("7", "HRX_CPF_MESSAGE_VW", "timstrin", 65, 0, nullptr, STRING);
        env.manager().addField("7", "HRX_CPF_MESSAGE_VW", "CFC", 0, 0, onCfc, STRING);
        env.trimHierarchy();
    }
    std::string window(MessageEnv& env) {
        RWDBConnection c = open().connection();
        return env.firstLastTime(c).data();
    }

    std::unique_ptr<CvXMLElement> root = readQueryDefinitions();
};

// The work memory the message query ran with: a template whose inline view answers the
// session's setting as its column.
inline std::vector<std::string> queryWorkMem() {
    std::unique_ptr<CvXMLElement> query(
        UDRHierarchyManager::elementFromString("<QUERY Select=\"from (select current_setting('work_mem') wm) \"/>"));
    MessageEnv env("CPFail Message", "42");
    env.manager().noteRelation("7", "HRX_CPF_MESSAGE_VW", "", "", "", "", 0);
    env.augmentCPFailTableHierarchy();
    env.manager().setQueryDefinition(query.get());
    env.manager().addField("7", "HRX_CPF_MESSAGE_VW", "wm", 0, 0, nullptr, STRING);
    env.trimHierarchy();
    std::unique_ptr<CvXMLElement> answer(env.runCPFailQuery());
    return objects(answer.get());
}

}  // namespace udrtest
