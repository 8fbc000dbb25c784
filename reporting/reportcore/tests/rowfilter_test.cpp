// Row filters and result clusters: criteria levels over the field columns, split-key
// columns, null cells and knock-outs, the filter expression, the knock-out lock shared by
// the two filters, and a result cluster's headings, field index and cluster rows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collationtest.h"
#include "dictmodel/contextmanager.h"
#include "formula/expression.h"
#include "formula/filterable.h"
#include "kitext/tokenizer.h"
#include "reportcore/reportrowfilter.h"
#include "reportcore/resultcluster.h"
#include "reportdefs/reportcontent.h"
#include "reportdefs/reportfielddef.h"
#include "sysutil/nulllog.h"
#include "tablefixture.h"

using namespace collationtest;

namespace {

// A content with a criteria depth and split-key count of its own.
class Content : public ReportContent {
  public:
    Content(LogUser& log, int depth, int splitKeys)
        : ReportContent(log, "c"), _depth(depth), _splitKeys(splitKeys) {}
    int criteriaDepth() const override { return _depth; }
    int splitKeyCount() const override { return _splitKeys; }

  private:
    int _depth;
    int _splitKeys;
};

ReportFieldDef* field(const char* name) {
    return new ReportFieldDef(1, name, name, "1", name, "C", name, "", "", "", ColumnSortDirection(0), true);
}

ReportFieldDef* withCriteria(const char* name, const char* level0) {
    ReportFieldDef* f = field(name);
    f->addCriteria(level0, 0);
    return f;
}

class RowFilter : public ::testing::Test {
  protected:
    // The instance ids of the kept rows and of the knocked-out objects, for cells 1.. with
    // the given calls, through a table whose columns are instance_id, then `before` copies
    // of tid, then calls.
    void collate(PerformRowValidator& filter, const std::vector<std::string>& calls, int before,
                 std::set<std::string>& kept, std::set<std::string>& knocked) {
        std::vector<reportgw::Cell> cells;
        for (size_t i = 0; i < calls.size(); ++i) cells.push_back({std::to_string(i + 1), calls[i], "1"});
        reportgw::Gateway net(cells);
        static const char* const names[] = {"tid0", "tid1", "tid2", "tid3"};
        std::vector<Column> columns = {{"instance_id", "instance_id", 1}};
        for (int i = 0; i < before; ++i) columns.push_back({names[i], "tid", 0});
        columns.push_back({"calls", "calls", 0});
        Definition def(net, log, access, nullptr, &filter, columns);
        tvtest::CaptureStderr quiet;
        def.buildTable(nullptr);
        for (const std::string& row : rows(*def.tableHandle()->table()))
            kept.insert(row.substr(0, row.find('|')));
        for (size_t i = 0; i < knockOuts.entries(); ++i) {
            Filterable object(static_cast<CvFilterableBody*>(knockOuts.at(i)));
            knocked.insert(object.attrGet("instance_id").getString().data());
        }
        knockOuts.clear();
    }

    CvExpReportFunctionTable functions;
    tvtest::SinkCapture log;
    reportgw::RecordingAccess access;
    RWOrdered knockOuts;
};

TEST_F(RowFilter, CriteriaLevels) {
    // Field 0 "> 10" at level 0, "< 5" at level 1, first field column 3 (after two tid
    // columns), then with two split keys (after four) column 5 is field 0's.
    for (const auto& [before, splitKeys] : {std::pair{2, 0}, {4, 2}}) {
        Content content(log, 2, splitKeys);
        ReportFieldDef* calls = field("calls");
        calls->addCriteria("> 10", 0);
        calls->addCriteria("< 5", 1);
        content.addReportFieldDef(calls);
        ReportRowFilter filter(content, 3, &knockOuts, nullptr);
        std::set<std::string> kept, knocked;
        collate(filter, {"12", "3", "7", ""}, before, kept, knocked);
        EXPECT_EQ(kept, (std::set<std::string>{"1", "2"})) << splitKeys;
        EXPECT_EQ(knocked, (std::set<std::string>{"3", "4"})) << splitKeys;
    }
}

TEST_F(RowFilter, DepthZeroAndColumnsBeforeTheStartKeepEveryRow) {
    Content flat(log, 0, 0);
    ReportFieldDef* calls = field("calls");
    calls->addCriteria("> 10", 0);
    flat.addReportFieldDef(calls);
    std::set<std::string> kept, knocked;
    ReportRowFilter depthZero(flat, 3, &knockOuts, nullptr);
    collate(depthZero, {"12", "3", ""}, 2, kept, knocked);
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_TRUE(knocked.empty());

    Content deep(log, 1, 0);
    deep.addReportFieldDef(withCriteria("calls", "> 10"));
    ReportRowFilter beyond(deep, 9, &knockOuts, nullptr);  // every column before the start
    kept.clear();
    collate(beyond, {"12", "3"}, 2, kept, knocked);
    EXPECT_EQ(kept.size(), 2u);
}

TEST_F(RowFilter, ColumnsBeyondTheFieldListPass) {
    // Two field columns (tid copies after calls would be fields 1 and 2) but one field.
    Content content(log, 1, 0);
    content.addReportFieldDef(withCriteria("tid", "> 0"));
    ReportRowFilter filter(content, 1, &knockOuts, nullptr);
    std::set<std::string> kept, knocked;
    collate(filter, {"12", "3"}, 2, kept, knocked);  // columns 1, 2 (tid) and 3 (calls)
    EXPECT_EQ(kept, (std::set<std::string>{"1", "2"}));
    EXPECT_TRUE(knocked.empty());
}

TEST_F(RowFilter, TheFilterExpressionComesFirst) {
    reportgw::Gateway net(reportgw::cells(1));
    CvExpression big("calls > 10", nullptr, &net.p("cell"));
    Content content(log, 0, 0);
    ReportRowFilter filter(content, 1, &knockOuts, &big);
    std::set<std::string> kept, knocked;
    collate(filter, {"12", "3", ""}, 0, kept, knocked);
    EXPECT_EQ(kept, (std::set<std::string>{"1"}));
    EXPECT_EQ(knocked, (std::set<std::string>{"2", "3"}));

    SummaryRowFilter summary(&knockOuts, &big);
    kept.clear();
    knocked.clear();
    collate(summary, {"12", "3", ""}, 0, kept, knocked);
    EXPECT_EQ(kept, (std::set<std::string>{"1"}));
    EXPECT_EQ(knocked, (std::set<std::string>{"2", "3"}));
}

TEST_F(RowFilter, ARejectedRowWithoutObjectMakesNoEntry) {
    reportgw::Gateway net(reportgw::cells(1));
    CvExpression no("0", nullptr, &net.p("cell"));
    Content content(log, 0, 0);
    ReportRowFilter filter(content, 1, &knockOuts, nullptr);
    PerformTableDef def("T", &net.gateway, log, nullptr, nullptr, nullptr);
    def.addColumn("instance_id", "cell", "instance_id", 1, 0, 0, 0, 0, 0, nullptr);
    def.buildTable(nullptr);
    PerformTableRow* row = def.tableHandle()->table()->fetchFirstRow("1", 0).row();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(filter.isValid(def, *row, nullptr), 1);  // depth 0, no filter
    ReportRowFilter refusing(content, 1, &knockOuts, &no);
    EXPECT_EQ(refusing.isValid(def, *row, nullptr), 0);
    EXPECT_EQ(knockOuts.entries(), 0u);
}

TEST_F(RowFilter, EightThreadsShareOneKnockOutCollection) {
    std::vector<reportgw::Cell> cells;
    for (int i = 1; i <= 10000; ++i) cells.push_back({std::to_string(i), "1", "1"});
    reportgw::Gateway net(cells);
    CvExpression no("0", nullptr, &net.p("cell"));
    Content content(log, 0, 0);
    ReportRowFilter report(content, 1, &knockOuts, &no);
    SummaryRowFilter summary(&knockOuts, &no);
    PerformTableDef def("T", &net.gateway, log, nullptr, nullptr, nullptr);
    def.addColumn("instance_id", "cell", "instance_id", 1, 0, 0, 0, 0, 0, nullptr);
    def.buildTable(nullptr);
    PerformTableRow* row = def.tableHandle()->table()->fetchFirstRow("1", 0).row();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            PerformRowValidator& filter = t % 2 ? static_cast<PerformRowValidator&>(report) : summary;
            for (int i = t; i < 10000; i += 8) {
                Filterable object(net.p("cell").filterable(i));
                filter.isValid(def, *row, &object);
            }
        });
    for (std::thread& t : threads) t.join();
    std::set<const RWCollectable*> distinct;
    for (size_t i = 0; i < knockOuts.entries(); ++i) distinct.insert(knockOuts.at(i));
    EXPECT_EQ(knockOuts.entries(), 10000u);
    EXPECT_EQ(distinct.size(), 10000u);
}

// Network > Cell > Sector, with cells 18 and 19.
struct Dictionary {
    PRContextManager manager{0};
    Dictionary() {
        CvStringTokenizer context("1|Traffic|R", '|', 0, '\x7f');
        manager.addContext(context);
        CvStringTokenizer entity("C|Cell|0", '|', 0, '\x7f');
        manager.addEntity(entity);
        for (const char* i : {"18|C||c18|1", "19|C||c19|1"}) {
            CvStringTokenizer instance(i, '|', 0, '\x7f');
            manager.addEntityInstance(instance);
        }
    }
};

TEST(ResultClusterTest, HeadingsFieldIndexAndRows) {
    tablefixture::Network net;
    net.add("18", "a", "z1", 1);
    net.add("19", "b", "z2", 2);
    PerformTableHandle table = tablefixture::build(
        net, "R", {{"Key", "Id", 1, 0, nullptr}, {"A", "Name", 0, 0, nullptr}, {"B", "Zone", 0, 0, nullptr}});
    Dictionary dictionary;
    NullLogUser log;
    ResultClusterFactory factory(log);
    PREntityCluster* made = factory.createCluster(nullptr);
    auto* cluster = dynamic_cast<ResultCluster*>(made);
    ASSERT_NE(cluster, nullptr);
    EXPECT_FALSE(cluster->isValid());
    EXPECT_EQ(cluster->content().criteriaDepth(), 0);
    EXPECT_STREQ(cluster->content().Id().data(), "dummy");
    ReportFieldDef* noted = field("A");
    cluster->noteFieldDef(*noted);
    delete noted;
    EXPECT_EQ(cluster->content().entries(), 1);
    EXPECT_NE(cluster->performRowValidator(), nullptr);

    cluster->setHandle(table);
    EXPECT_TRUE(cluster->isValid());
    EXPECT_EQ(cluster->handle().table(), table.table());
    EXPECT_STREQ(cluster->columnHeadings().data(), "A\tB");
    int index = 10;
    EXPECT_FALSE(cluster->indexForField(index, "x"));
    EXPECT_EQ(index, 12);
    index = 10;
    EXPECT_TRUE(cluster->indexForField(index, "B"));
    EXPECT_EQ(index, 11);

    EntityManager entities(dictionary.manager, "1");
    cluster->preCollateResults(&entities);
    ASSERT_EQ(cluster->rowCount(), 2);
    std::set<const PREntityInstance*> instances;
    for (size_t i = 0; i < cluster->rows().entries(); ++i)
        instances.insert(static_cast<ClusterRowHandle*>(cluster->rows().at(i))->row()->instance());
    EXPECT_EQ(instances, (std::set<const PREntityInstance*>{entities.entityInstanceFromId("18"),
                                                            entities.entityInstanceFromId("19")}));
    PREntityCluster::destroyCluster(made);
}

}  // namespace
