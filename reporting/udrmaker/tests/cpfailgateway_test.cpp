// The message gateway on the test database: the report's columns collected from the
// hierarchy manager, the expanded template as the repository's condition, the messages of
// the task's hours loaded into "CPFailMessage", and the session memory set before the read.
// CPFM_HASH_AREA_SIZE is unset in this program.
#include "udrmaker/cpfailmessagegateway.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "formula/value.h"
#include "gwmodel/package.h"
#include "testing/thrown.h"
#include "udrmaker/cpfailhierarchymanager.h"
#include "cpfailfixture.h"

namespace {

// Records the session's work memory on the repository's own connection once prepared.
class RecordingGateway : public CvCPFailMessageGateway {
  public:
    using CvCPFailMessageGateway::CvCPFailMessageGateway;
    void prepare(CvDbRepository* r, CvPackage* p, RWDBConnection& c) override {
        CvCPFailMessageGateway::prepare(r, p, c);
        RWDBResult result = c.executeSql("show work_mem");
        RWDBReader reader = result.table().reader();
        RWCString text;
        if (reader()) reader >> text;
        workMem.emplace_back(text.data());
    }
    std::vector<std::string> workMem;
};

std::string text(CvPackage* p, CvObjectBody* o, const char* column) {
    CvValue v(p->column(column)->value(o->rowRef()));
    if (v.isNull()) return "null";
    RWEString s;
    v.valueAsString(s);
    return s.data();
}

class CPFailGateway : public udrtest::MessageDb {
  protected:
    std::string showWorkMem(RWDBConnection& c) { return rows(c, "show work_mem").at(0); }
};

TEST_F(CPFailGateway, TheTasksMessagesLoadIntoThePackage) {
    auto root = udrtest::readQueryDefinitions();
    const udrtest::MessageTable& t = udrtest::kMessageTables[0];
    udrtest::RecordingLog log;
    CPFailHierarchyManager m(log);
    noteMessageTable(m, t);
    m.setQueryDefinition(udrtest::queryOf(*root, t.reportType));
    m.addField(t.entity, t.table, "timstrin", 65, 0, nullptr, STRING);
    m.addField(t.entity, t.table, "cfc", 0, 0, nullptr, STRING);

    RecordingGateway g(42, tvtest::envText("DBUSER"), "not-used", tvtest::TestDatabase::instance().name());
    EXPECT_EQ(g.taskId(), 42);
    ASSERT_NE(g.package(), nullptr);
    EXPECT_EQ(g.gateway().findPackage("CPFailMessage"), g.package());
    EXPECT_EQ(tvtest::messageOf([&] { g.addField("x", "STRING", "t.x"); }),
              "CvCPFailMessageGateway::addRepositoryField: addRepository first");
    g.addRepository(m.condition("42", udrtest::kWindow, t.table));
    ASSERT_NE(g.repository(), nullptr);
    m.collectInto(g);
    g.configure();
    g.load();
    EXPECT_EQ(g.workMem, (std::vector<std::string>{"48828kB"}));
    CvPackage* p = g.package();
    std::set<std::string> loaded;
    for (CvObjectBody* o : p->objects().objects())
        loaded.insert(text(p, o, "timstrin") + "|" + text(p, o, "cfc"));
    EXPECT_EQ(loaded, (std::set<std::string>{"0704011015|5", "0704011030|SMS", "0704011220|7"}));
}

TEST_F(CPFailGateway, PrepareSizesTheSessionsWorkMemory) {
    EXPECT_EQ(cpfmSessionMemoryStatement(), "SET work_mem = '48828kB'");
    CvCPFailMessageGateway g(42, tvtest::envText("DBUSER"), "", tvtest::TestDatabase::instance().name());
    g.prepare(nullptr, nullptr, admin);
    EXPECT_EQ(showWorkMem(admin), "48828kB");
    g.postop(nullptr, nullptr, admin);
    g.postUpload(nullptr, nullptr);
    EXPECT_EQ(showWorkMem(admin), "48828kB");
}

TEST_F(CPFailGateway, AStatementTheDatabaseRefusesFailsTheLoad) {
    CvCPFailMessageGateway g(42, tvtest::envText("DBUSER"), "", tvtest::TestDatabase::instance().name());
    g.addRepository("from hrx_no_such_message_table x");
    g.addField("cfc", "STRING", "x.cfc");
    g.configure();
    EXPECT_NE(tvtest::messageOf([&] { g.load(); }).find("hrx_no_such_message_table"), std::string::npos);
}

}  // namespace
