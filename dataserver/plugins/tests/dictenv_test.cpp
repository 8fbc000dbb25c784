// The dictionary query environment DDQueryEnv over the real dictionary manager
// (DDManager.so.1) on the private database cluster: DD requests built by PRDDQuery through
// a data server on loopback, answered with the dictionary document that PRDDQuery reads
// back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictfixture.h"
#include "dictmodel/ddquery.h"
#include "dictmodel/entity.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "plugload/plugin.h"
#include "plugload/somanager.h"
#include "served.h"
#include "sysutil/loguser.h"
#include "templstore/querystore.h"
#include "testing/program.h"

namespace {

struct NoLog : LogUser {
    void log(const char* text, VerbosityLevel) override { lines += text; }
    ErrorResponse logError(const char* text, const char*) override {
        lines += text;
        return ErrorResponse(1, 0);
    }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
    std::string lines;
};

class DictEnv : public dictfixture::DictDb {
  protected:
    void SetUp() override {
        DictDb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* sql : {"INSERT INTO cvn_context (context_id, context_name, context_use) VALUES (2, 'Reports', 'U')",
                                "INSERT INTO cv_scenario.current_context VALUES (1)"})
            dictfixture::run(admin, sql);
        std::unique_ptr<CvXMLElement> cfg(CvXMLio::elementFromString(R"(<QUERY Type="DD" Id="cfg"/>)", nullptr));
        if (!QueryStore::getInstance().storedTemplateExists("cfg")) {
            ASSERT_EQ(QueryStore::getInstance().setPredefinedQuery(*cfg), 1);
        }
        folder = std::make_unique<tvtest::EnvVar>("CV_PLUGIN_DIR", PLUGIN_DIR);
        SOCreator* creator = SOManager::instance().creator("dictplug");
        ASSERT_NE(creator, nullptr);
        auto* dd = static_cast<QueryController*>(creator->create());
        hub = std::make_unique<hubtest::ServedHub>("", [dd](QueryControllerManager& m) { m.newController(dd); });
    }
    void TearDown() override {
        hub.reset();
        SOManager::instanceCleanup();
        DictDb::TearDown();
    }

    std::unique_ptr<tvtest::EnvVar> folder;
    std::unique_ptr<hubtest::ServedHub> hub;
};

TEST_F(DictEnv, ADictionaryRequestIsAnsweredWithTheDictionaryDocument) {
    const auto configured = hub->ask({"<QUERY Type=\"DD\" Id=\"cfg\"/>"});
    ASSERT_EQ(configured.size(), 1u);
    ASSERT_EQ(configured[0].find("ERROR"), std::string::npos) << configured[0];

    NoLog log;
    PRDDQuery query(log, "R");
    query.addEntity(10);
    std::unique_ptr<CvXMLElement> request(query.buildQuery());
    const auto answers = hub->ask({CvXMLio::writeToString(request.get()).str()});
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].find("ERROR"), std::string::npos) << answers[0];
    std::unique_ptr<CvXMLElement> answer(CvXMLio::elementFromString(answers[0].c_str(), nullptr));
    ASSERT_TRUE(answer) << answers[0];
    std::unique_ptr<PRContextManager> read(query.getDD(answer.get()));
    ASSERT_TRUE(read) << answers[0];
    PREntity* cell = read->findEntityById("10");
    ASSERT_NE(cell, nullptr) << answers[0];
    EXPECT_EQ(cell->name(), "Cell");
}

}  // namespace
