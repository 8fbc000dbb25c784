// The trace informer: members from the "Trace" list, Values applied with notification to
// the trace switches bound to them, only with the request's permission.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "informertest.h"
#include "kitext/exception.h"
#include "paramsets/parameter.h"
#include "paramsets/parameternotify.h"
#include "statusinfo/queryinformers.h"
#include "testing/thrown.h"

using namespace informertest;
using tvtest::messageOf;

namespace {

// Switches bound as the data server's classes bind theirs.
int queryLevel = 0;
IntParameterNotify queryNotify(queryLevel, "Trace.All", "Trace.DataQuery");
int allLevel = 0;
IntParameterNotify allNotify(allLevel, "Trace.All");

const char* const kTraceList = "(Trace (REAL All 0) (REAL DataQuery 0) (STRING Mode quiet))";

std::string param(const char* name) {
    return GlobalCurrentConfig->parameter(name, 0, 1)->valueAsString(nullptr).str();
}

// The message of a trace request that fails, and the answer's object count then.
std::string failure(TraceInformer& informer, const std::string& request, bool mayChange,
                    DataContent::Content content = DataContent::BOTH) {
    DataSetCreator creator('|', content, false);
    const auto e = element(request);
    InformerContext context(creator, *e);
    context.setMayChangeSettings(mayChange);
    return messageOf([&] { informer.execute(context); });
}

}  // namespace

TEST(TraceInformer, AValueSetsTheParameterTheSwitchFollowsAndTheRowShowsIt) {
    CurrentSet set(kTraceList);
    ASSERT_TRUE(set.ok());
    ASSERT_EQ(ParameterNotify::current(queryLevel), 0);
    TraceInformer informer("Trace");
    Ask run(informer, R"(<CLASS Name="Trace"><DATAMEMBER Name="DataQuery" Value="2"/></CLASS>)",
            DataContent::BOTH, true);
    EXPECT_EQ(ParameterNotify::current(queryLevel), 2);
    EXPECT_EQ(ParameterNotify::current(allLevel), 0);
    const Answer a = run.answer();
    EXPECT_EQ(a.of("Trace").attributes, Strings{"DataQuery:DOUBLE"});
    ASSERT_EQ(a.of("Trace").rows.size(), 1u);
    EXPECT_EQ(a.of("Trace").rows[0].id, "0");
    EXPECT_EQ(a.of("Trace").rows[0].values, Strings{"2"});
    EXPECT_EQ(param("Trace.DataQuery"), "2");
}

TEST(TraceInformer, SchemaOnlyAnUnknownMemberOrNoPermissionChangesNothing) {
    CurrentSet set(kTraceList);
    ASSERT_TRUE(set.ok());
    TraceInformer informer("Trace");
    const std::string change = R"(<CLASS Name="Trace"><DATAMEMBER Name="DataQuery" Value="2"/></CLASS>)";

    const Answer schema = Ask(informer, change, DataContent::SCHEMA, true).answer();
    EXPECT_EQ(schema.of("Trace").attributes, Strings{"DataQuery:DOUBLE"});
    EXPECT_TRUE(schema.of("Trace").rows.empty());
    EXPECT_EQ(param("Trace.DataQuery"), "0");

    EXPECT_EQ(failure(informer,
                      R"(<CLASS Name="Trace"><DATAMEMBER Name="DataQuery" Value="2"/>
                         <DATAMEMBER Name="Nope"/></CLASS>)",
                      true),
              "Unrecognized Data Member: Nope");
    EXPECT_EQ(failure(informer, R"(<CLASS Name="Trace"><DATAMEMBER Value="2"/></CLASS>)", true),
              "Unrecognized Data Member: ");
    EXPECT_EQ(param("Trace.DataQuery"), "0");

    // Without the permission: refused whatever the content kind asks for rows, also when
    // the Value comes after a member without one.
    for (const char* request :
         {R"(<CLASS Name="Trace"><DATAMEMBER Name="DataQuery" Value="2"/></CLASS>)",
          R"(<CLASS Name="Trace"><DATAMEMBER Name="All"/><DATAMEMBER Name="DataQuery" Value="2"/></CLASS>)",
          R"(<CLASS Name="Trace"><DATAMEMBER Name="DataQuery" Value=""/></CLASS>)"}) {
        EXPECT_EQ(failure(informer, request, false), "Not authorized to change trace settings") << request;
        EXPECT_EQ(failure(informer, request, false, DataContent::DATA),
                  "Not authorized to change trace settings")
            << request;
    }
    EXPECT_EQ(param("Trace.DataQuery"), "0");
    EXPECT_EQ(ParameterNotify::current(queryLevel), 0);

    // Reading needs no permission.
    const Answer read = Ask(informer, R"(<CLASS Name="Trace"/>)", DataContent::BOTH, false).answer();
    EXPECT_EQ(read.of("Trace").attributes, (Strings{"All:DOUBLE", "DataQuery:DOUBLE", "Mode:STRING"}));
    ASSERT_EQ(read.of("Trace").rows.size(), 1u);
    EXPECT_EQ(read.of("Trace").rows[0].values, (Strings{"0", "0", "quiet"}));
}

TEST(TraceInformer, ValuesApplyInDocumentOrderBeforeTheRow) {
    CurrentSet set(kTraceList);
    ASSERT_TRUE(set.ok());
    TraceInformer informer("Trace");
    Answer a = Ask(informer,
                   R"(<CLASS Name="TRACE"><DATAMEMBER Name="dataquery" Value="3"/><DATAMEMBER Name="All" Value="1"/>
                      <DATAMEMBER Name="DataQuery" Value="4"/><DATAMEMBER Name="Mode" Value="lo|ud"/></CLASS>)",
                   DataContent::BOTH, true)
                   .answer();
    ASSERT_EQ(a.of("Trace").rows.size(), 1u);
    // A separator in a value stays inside it.
    EXPECT_EQ(a.of("Trace").rows[0].values, (Strings{"1", "4", "lo|ud"}));
    EXPECT_EQ(ParameterNotify::current(queryLevel), 4);
    EXPECT_EQ(ParameterNotify::current(allLevel), 1);

    a = Ask(informer, R"(<CLASS Name="Trace"><DATAMEMBER Name="All" Value="7"/></CLASS>)", DataContent::DATA,
            true)
            .answer();
    EXPECT_EQ(a.of("Trace").rows[0].values, Strings{"7"});
    EXPECT_EQ(ParameterNotify::current(queryLevel), 7);
    EXPECT_EQ(ParameterNotify::current(allLevel), 7);
}

TEST(TraceInformer, MembersAreTheListAtConstruction) {
    {
        // No parameter set: no members, a class without columns and one empty row.
        ASSERT_EQ(GlobalCurrentConfig, nullptr);
        TraceInformer informer("Trace");
        EXPECT_EQ(informer.dataMemberCount(), 0u);
        Ask run(informer, R"(<CLASS Name="Trace"/>)", DataContent::BOTH, true);
        ASSERT_EQ(run.creator.classCount(), 1u);
        EXPECT_EQ(run.creator.dataSetClass(0)->attributeCount(), 0u);
        ASSERT_EQ(run.creator.dataSetClass(0)->rowCount(), 1u);
        EXPECT_EQ(run.creator.dataSetClass(0)->row(0).values(), "");
        EXPECT_EQ(informer.getTraceData("All"), "");
    }
    CurrentSet set(kTraceList);
    ASSERT_TRUE(set.ok());
    TraceInformer informer("Trace");
    ASSERT_EQ(informer.dataMemberCount(), 3u);
    // A parameter added later is not a member.
    GlobalCurrentConfig->setParameterFromString("Trace.Events", "3", 1, 1);
    EXPECT_EQ(param("Trace.Events"), "3");
    EXPECT_EQ(failure(informer, R"(<CLASS Name="Trace"><DATAMEMBER Name="Events"/></CLASS>)", true),
              "Unrecognized Data Member: Events");
    EXPECT_EQ(informer.setDataMemberValue("NotThere", "1"), 0);
    EXPECT_EQ(informer.getTraceData("NotThere"), "");

    // An informer whose name names no list has no members.
    TraceInformer other("Tracing");
    EXPECT_EQ(other.dataMemberCount(), 0u);
}

// Clients change trace levels while others read them and the switches are read on
// further threads: every change is applied whole, one after the other.
TEST(TraceInformer, ConcurrentChangesApplyOneAfterTheOther) {
    CurrentSet set(kTraceList);
    ASSERT_TRUE(set.ok());
    TraceInformer informer("Trace");
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        while (!done.load()) {
            const int v = ParameterNotify::current(queryLevel);
            if (v < 0 || v > 40) odd.fetch_add(1);
        }
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            for (int i = 1; i <= 10; ++i) {
                const std::string v = std::to_string(c * 10 + i);
                try {
                    Ask run(informer,
                            "<CLASS Name=\"Trace\"><DATAMEMBER Name=\"DataQuery\" Value=\"" + v + "\"/></CLASS>",
                            DataContent::BOTH, true);
                    const Answer a = run.answer();
                    if (a.of("Trace").rows.size() != 1) odd.fetch_add(1);
                } catch (const std::exception&) {
                    odd.fetch_add(1);
                }
                Ask look(informer, R"(<CLASS Name="Trace"/>)", DataContent::DATA);
                if (look.creator.objectCount() != 1) odd.fetch_add(1);
            }
        });
    for (auto& t : clients) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(odd.load(), 0);
    const int last = std::stoi(param("Trace.DataQuery"));
    EXPECT_EQ(last % 10, 0);
    EXPECT_EQ(ParameterNotify::current(queryLevel), last);
}
