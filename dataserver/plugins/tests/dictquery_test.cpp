// The dictionary query plug-in with a stand-in dictionary manager and stand-in dictionary
// environments: DD requests through a data server on loopback that the independent Python
// client asks, and the update queries that events make.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/events.h"
#include "hubcore/dataquery.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "paramsets/parameter.h"
#include "plugload/plugin.h"
#include "plugload/somanager.h"
#include "served.h"
#include "templstore/querystore.h"
#include "testing/capture.h"
#include "testing/program.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

struct LogFile {
    LogFile() {
        char name[] = "/tmp/standin.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        _path = name;
    }
    ~LogFile() { ::unlink(_path.c_str()); }
    const std::string& path() const { return _path; }
    std::string text() const {
        std::ifstream in(_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string _path;
};

class DictPlug : public ::testing::Test {
  protected:
    // A DD controller from the plug-in; the stand-ins of `folder` serve the keys
    // "DDManager" and "DDQueryEnv".
    void load(const std::string& folder) {
        {
            tvtest::EnvVar plugins("CV_PLUGIN_DIR", PLUGIN_DIR);
            SOCreator* creator = SOManager::instance().creator("dictplug");
            ASSERT_NE(creator, nullptr);
            dd = static_cast<QueryController*>(creator->create());
        }
        standins = std::make_unique<tvtest::EnvVar>("CV_PLUGIN_DIR", std::string(STANDIN_DIR) + "/" + folder);
        log = std::make_unique<tvtest::EnvVar>("STANDIN_LOG", logFile.path());
    }
    void serve(const std::string& folder, const std::string& values = "") {
        // The configuration request, stored as the server's configuration would store it.
        std::unique_ptr<CvXMLElement> cfg(CvXMLio::elementFromString(R"(<QUERY Type="DD" Id="cfg"/>)", nullptr));
        if (!QueryStore::getInstance().storedTemplateExists("cfg")) {
            ASSERT_EQ(QueryStore::getInstance().setPredefinedQuery(*cfg), 1);
        }
        load(folder);
        if (HasFatalFailure()) return;
        hub = std::make_unique<hubtest::ServedHub>(values, [this](QueryControllerManager& m) {
            m.newController(dd);
            dd = nullptr;
        });
    }
    void TearDown() override {
        hub.reset();
        delete dd;
        SOManager::instanceCleanup();
    }

    LogFile logFile;
    QueryController* dd = nullptr;
    std::unique_ptr<tvtest::EnvVar> standins, log;
    std::unique_ptr<hubtest::ServedHub> hub;
};

TEST_F(DictPlug, ARequestWithAnIdRunsTheConfigurationAndAnswersEmpty) {
    serve("ddmanager");
    const auto answers = hub->ask({"<QUERY Type=\"DD\" Id=\"cfg\"/>"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(has(answers[0], "DATASET")) << answers[0];
    EXPECT_FALSE(has(answers[0], "ERROR")) << answers[0];
    EXPECT_EQ(count(logFile.text(), "configure"), 1);
    EXPECT_EQ(count(logFile.text(), "env"), 0);
}

TEST_F(DictPlug, AnyOtherRequestRunsAnEnvironmentEveryTimeWhateverTheCacheSetting) {
    serve("ddmanager", "(DD (STRING QueryNoCache NO))");
    const auto answers = hub->ask({"<QUERY Type=\"DD\" Name=\"q\"/>", "<QUERY Type=\"DD\" Name=\"q\" Id=\"\"/>",
                                   "<QUERY Type=\"DD\" Name=\"q\"/>"});
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& a : answers) {
        EXPECT_TRUE(has(a, "Generator=\"DDQueryEnv\"")) << a;
        EXPECT_TRUE(has(a, "Request=\"q\"")) << a;
        EXPECT_TRUE(has(a, "Status=\"none\"")) << a;  // no status provider is handed over
    }
    EXPECT_EQ(count(logFile.text(), "env dataset"), 3);
    EXPECT_EQ(count(logFile.text(), "gone dataset"), 3);
    EXPECT_EQ(count(logFile.text(), "configure"), 0);
}

TEST_F(DictPlug, AnEnvironmentLibraryWithoutCreatorGivesAnEmptyAnswer) {
    serve("ddnoreg");
    const auto answers = hub->ask({"<QUERY Type=\"DD\"/>"});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(has(answers[0], "DATASET")) << answers[0];
    EXPECT_FALSE(has(answers[0], "ERROR")) << answers[0];
}

TEST_F(DictPlug, AnEnvironmentLibraryThatCannotBeOpenedGivesTheLoadersError) {
    serve("dataset");  // neither DDManager.so.1 nor DDQueryEnv.so.1 here
    const auto answers = hub->ask({"<QUERY Type=\"DD\"/>", "<QUERY Type=\"DD\" Id=\"cfg\"/>"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(has(answers[0], "Cannot open library DDQueryEnv.so.1")) << answers[0];
    EXPECT_TRUE(has(answers[1], "Cannot open library DDManager.so.1")) << answers[1];
}

std::string value(const char* name) {
    Parameter* p = GlobalCurrentConfig->parameter(name, 0, 0);
    return p ? p->valueAsString(nullptr).str() : "<absent>";
}

RWTPtrOrderedVector<CvEvent> events(std::initializer_list<const char*> ids) {
    RWTPtrOrderedVector<CvEvent> out;
    for (const char* id : ids) {
        auto* e = new CvEvent();
        e->setId(id);
        out.insert(e);
    }
    return out;
}

TEST_F(DictPlug, SelectedEventsBecomeUpdateQueriesThatRefreshByName) {
    load("ddmanager");
    ASSERT_NE(dd, nullptr);
    hubtest::CurrentParameters parameters("");
    RWTPtrOrderedVector<CvEvent> group = events({"UDC", "DICT_UPDATE", "OTHER", "UDC"});
    RWBitVec selection(4, true);
    selection.clearBit(3);
    RWTPtrOrderedVector<DataQuery> made = dd->makeQueries(group, selection);
    ASSERT_EQ(made.entries(), 3u);
    DataServerContext context(nullptr, nullptr, DataContent::FFE, 1);
    std::vector<int> results;
    for (DataQuery* q : made) {
        EXPECT_EQ(q->queryType(), "DD_UPDATE");
        results.push_back(q->run(context));
    }
    EXPECT_EQ(results, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(logFile.text(), "refreshUDC\nrefreshDDUpdate\n");
    // The client's connection answers in XML from now on.
    EXPECT_EQ(context.format(), DataContent::XML);
    // Equal: the same kind and the same event id.
    RWTPtrOrderedVector<DataQuery> again = dd->makeQueries(group, selection);
    EXPECT_TRUE(*again[0] == *made[0]);
    EXPECT_FALSE(*again[1] == *made[0]);
    again.clearAndDestroy();
    made.clearAndDestroy();

    RWTPtrOrderedVector<DataQuery> none = dd->makeQueries(group, RWBitVec(4, false));
    EXPECT_EQ(none.entries(), 0u);
    group.clearAndDestroy();
}

TEST_F(DictPlug, AFailedRefreshIsAnError) {
    load("ddmanager");
    ASSERT_NE(dd, nullptr);
    hubtest::CurrentParameters parameters("");
    tvtest::EnvVar refusing("STANDIN_REFRESH", "0");
    RWTPtrOrderedVector<CvEvent> group = events({"UDC", "DICT_UPDATE"});
    RWTPtrOrderedVector<DataQuery> made = dd->makeQueries(group, RWBitVec(2, true));
    ASSERT_EQ(made.entries(), 2u);
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    std::string first, second;
    try {
        made[0]->run(context);
    } catch (const CvException& e) {
        first = e.why();
    }
    try {
        made[1]->run(context);
    } catch (const CvException& e) {
        second = e.why();
    }
    EXPECT_EQ(first, "updating udc failed.");
    EXPECT_EQ(second, "updating dict update failed.");
    made.clearAndDestroy();
    group.clearAndDestroy();
}

TEST_F(DictPlug, AnUpdateWithoutTheManagersLibraryRaisesTheLoadersError) {
    load("dataset");
    ASSERT_NE(dd, nullptr);
    hubtest::CurrentParameters parameters("");
    RWTPtrOrderedVector<CvEvent> group = events({"UDC"});
    RWTPtrOrderedVector<DataQuery> made = dd->makeQueries(group, RWBitVec(1, true));
    ASSERT_EQ(made.entries(), 1u);
    DataServerContext context(nullptr, nullptr, DataContent::XML, 1);
    std::string message;
    try {
        made[0]->run(context);
    } catch (const CvException& e) {
        message = e.why();
    }
    EXPECT_NE(message.find("Cannot open library DDManager.so.1"), std::string::npos) << message;
    made.clearAndDestroy();
    group.clearAndDestroy();
}

TEST_F(DictPlug, TheTimeoutAndNoCacheParametersAreMadeOnlyWhenMissing) {
    serve("ddmanager", "(DD (STRING QueryTimeout 42))");
    EXPECT_EQ(value("DD.QueryTimeout"), "42");
    EXPECT_EQ(value("DD.QueryNoCache"), "YES");
}

}  // namespace
