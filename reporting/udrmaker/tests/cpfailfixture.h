// The message reports' fixture: the query templates of the build's Config/QueryDefMessage.xml,
// task 42 over the hours 10:00 and 12:00 of 2007-04-01 (task 43 over 13:00), and the same
// messages in the CP-failure and the PCMD message tables: in the task's hours class 5 at
// 10:15, class 7 at 12:20 and SMS at 10:30; class 5 at 11:30 (in the window, not in the
// task's hours) and at 13:10 (after the window). The message tables are nodes of the
// hierarchy as the dictionary's join rows name them (upper case, entities 7 and 8), with
// rg_dtscope of 9999 under each.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "udrfixture.h"

namespace udrtest {

struct MessageTable {
    const char* reportType;  // the QUERY of the file
    const char* table;       // the node's table, as the join rows name it
    const char* entity;
};

inline const MessageTable kMessageTables[] = {
    {"CPFail Message", "HRX_CPF_MESSAGE_VW", "7"},
    {"PCMD Message", "HRX_PCMD_MESSAGE", "8"},
};

// The task's window as the environment computes it.
inline const char* const kWindow =
    "BETWEEN  to_date('2007-04-01 10:00:00', 'YYYY-MM-DD HH24:MI:SS') AND "
    "to_date('2007-04-01 12:59:59', 'YYYY-MM-DD HH24:MI:SS')";

// The root element of the build's query-definition file.
inline std::unique_ptr<CvXMLElement> readQueryDefinitions() {
    std::ifstream in(QUERYDEFS);
    RWEString error;
    std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromStream(in, &error));
    if (!root) throw CvException("cannot read " QUERYDEFS ": " + error);
    return root;
}

// The QUERY element of a report type (owned by the root).
inline CvXMLElement* queryOf(CvXMLElement& root, const char* reportType) {
    RWOrdered queries;
    root.getNamedElements(queries, "QUERY");
    for (size_t i = 0; i < queries.entries(); ++i) {
        auto* q = static_cast<CvXMLElement*>(queries.at(i));
        if (q->getAttribute("Name") == reportType) return q;
    }
    throw CvException(RWEString("no QUERY ") + reportType);
}

class MessageDb : public UdrDb {
  protected:
    void SetUp() override {
        UdrDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        run("TRUNCATE hrx_cpf_message, hrx_pcmd_message");
        run("INSERT INTO rg_dtscope VALUES (42, '2007-04-01 10:00', 1), (42, '2007-04-01 12:00', 2),"
            " (43, '2007-04-01 13:00', 3)");
        for (const char* table : {"hrx_cpf_message", "hrx_pcmd_message"})
            run(std::string("INSERT INTO ") + table +
                " VALUES ('2007-04-01 10:15', 601, '5', 1, 0, '5551001', '0704011015'),"
                " ('2007-04-01 12:20', 601, '7', 2, 0, '5551002', '0704011220'),"
                " ('2007-04-01 10:30', 602, 'SMS', 0, 0, '5551003', '0704011030'),"
                " ('2007-04-01 11:30', 601, '5', 1, 0, '5551004', '0704011130'),"
                " ('2007-04-01 13:10', 601, '5', 1, 0, '5551005', '0704011310')");
    }

    // The message table's node with rg_dtscope of 9999 under it, used.
    static void noteMessageTable(UDRHierarchyManager& m, const MessageTable& t) {
        m.noteRelation(t.entity, t.table, "", "", "", "", 0);
        m.noteRelation("9999", "rg_dtscope", t.entity, t.table, "tstamp", "tstamp", 0);
        m.setTableInUse("rg_dtscope", "9999");
    }
};

}  // namespace udrtest
