// The sequence executor's rerun chains: the answer's OBJECT data is the next query,
// "RerunQuery" must be "yes" exactly, "ForwardSetValues" is read in any case, the DEL bytes
// become the separator; the chain's faults and its limit of 10 runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "domtree/xmlio.h"
#include "hubcore/dataquery.h"
#include "hubcore/dataserver.h"
#include "hubcore/dscontext.h"
#include "hubcore/querycontroller.h"
#include "hubcore/querycontrollermanager.h"
#include "hubcore/queryexecutor.h"
#include "hubcore/resultstreamer.h"
#include "hubtest.h"
#include "kitext/exception.h"
#include "templstore/querytemplate.h"

namespace {

// NEXT answers a data set whose OBJECT holds its attribute Next (with "\x7f" for the
// separator ";") as the next query; LEAF answers "leaf" and its SET_VALUE names.
class NextQuery : public DataQuery {
  public:
    explicit NextQuery(const RWEString& type) : DataQuery(type) {}
    int run(DataServerContext&) override {
        // Self: the next query is this one again (without the Format the run added).
        CvXMLElement self(request());
        while (CvXMLAttr* format = self.removeAttribute("Format")) delete format;
        std::string next = request().getAttribute("Self").isNull()
                               ? request().getAttribute("Next").str()
                               : CvXMLio::writeToString(&self).str();
        for (char& c : next)
            if (c == ';') c = '\x7f';
        data().append("<DATASET Separator=\";\"><DATA><OBJECT>" +
                      CvXMLio::makeXMLString(next.c_str()) + "</OBJECT></DATA></DATASET>");
        return 1;
    }
};

class LeafQuery : public DataQuery {
  public:
    explicit LeafQuery(const RWEString& type) : DataQuery(type) {}
    int readEntry(CvXMLElement& e) override {
        _seen = CvXMLio::writeToString(&e);
        return DataQuery::readEntry(e);
    }
    int run(DataServerContext&) override {
        data().append("leaf " + _seen);
        return 1;
    }

  private:
    RWEString _seen;
};

template <class Q>
class Controller : public QueryController {
  public:
    explicit Controller(const char* type) : QueryController(type) {}
    DataQuery* newQuery() override { return new Q(_type); }
};

struct Chain {
    Chain() {
        QueryControllerManager& m = QueryControllerManager::getInstance();
        m.newController(new Controller<NextQuery>("NEXT"));
        m.newController(new Controller<LeafQuery>("LEAF"));
        m.setDataServer(server);
        EXPECT_TRUE(m.initialise());
    }
    ~Chain() { QueryControllerManager::destroyInstance(); }

    std::string run(const std::string& request) {
        RWEString error;
        std::unique_ptr<CvXMLElement> e(CvXMLio::elementFromString(request, &error));
        EXPECT_TRUE(e) << error;
        CvQueryTemplateList list;
        list.append(new CvQueryTemplate(*e));
        QueryResultStreamer streamer;
        QuerySequenceExecutor executor(streamer, QueryControllerManager::getInstance(), list);
        RWTValOrderedVector<CacheData> results = executor.execute(context);
        EXPECT_EQ(results.entries(), 1u);
        RWEString text;
        if (!results.isEmpty()) results[0].writeToString(text);
        return text.str();
    }

    hubtest::CurrentParameters parameters{""};
    DataServer server;
    DataServerContext context{&server, nullptr, DataContent::XML, 1};
};

TEST(QuerySequenceExecutor, RerunChainsFollowTheObjectData) {
    Chain c;
    // One rerun: the LEAF query named by the answer runs, with the SET_VALUE forwarded.
    std::string out = c.run(
        "<QUERY Type=\"NEXT\" RerunQuery=\"yes\" ForwardSetValues=\"YES\" "
        "Next=\"&lt;QUERY Type='LEAF' A='x;y'/&gt;\"><SET_VALUE Name=\"P\" Value=\"1\"/></QUERY>");
    EXPECT_NE(out.find("leaf "), std::string::npos) << out;
    EXPECT_NE(out.find("A=\"x;y\""), std::string::npos) << out;  // DEL back to ";"
    EXPECT_NE(out.find("SET_VALUE"), std::string::npos) << out;
    // "YES" is not "yes": no rerun, the NEXT answer itself.
    out = c.run("<QUERY Type=\"NEXT\" RerunQuery=\"YES\" Next=\"&lt;QUERY Type='LEAF'/&gt;\"/>");
    EXPECT_EQ(out.find("leaf "), std::string::npos) << out;
    EXPECT_NE(out.find("<DATASET"), std::string::npos) << out;
}

TEST(QuerySequenceExecutor, RerunChainFaults) {
    Chain c;
    const struct {
        std::string request, message;
    } cases[] = {
        // An OBJECT without character data: an empty next query.
        {"<QUERY Type=\"NEXT\" RerunQuery=\"yes\"/>",
         "Cannot parse data extracted from RerunQuery results: "},
        {"<QUERY Type=\"NEXT\" RerunQuery=\"yes\" Next=\"not xml\"/>",
         "Cannot parse data extracted from RerunQuery results: "},
        // An answer without OBJECT elements.
        {"<QUERY Type=\"LEAF\" RerunQuery=\"yes\"/>", "No OBJECT entries found to construct query"},
    };
    for (const auto& k : cases) {
        try {
            c.run(k.request);
            ADD_FAILURE() << k.request;
        } catch (const CvException& e) {
            EXPECT_NE(std::string(e.asString().str()).find(k.message), std::string::npos)
                << e.asString().str();
        }
    }
    // A chain that never ends stops after 10 runs.
    try {
        c.run("<QUERY Type=\"NEXT\" RerunQuery=\"yes\" Self=\"1\"/>");
        ADD_FAILURE() << "no depth limit";
    } catch (const CvException& e) {
        EXPECT_NE(
            std::string(e.asString().str()).find("Maximum RerunQuery recursion depth reached"),
            std::string::npos)
            << e.asString().str();
    }
    c.context.format(DataContent::FFE);
    try {
        c.run("<QUERY Type=\"NEXT\" RerunQuery=\"yes\" Next=\"&lt;QUERY Type='LEAF'/&gt;\"/>");
        ADD_FAILURE();
    } catch (const CvException& e) {
        EXPECT_NE(
            std::string(e.asString().str()).find("RerunQueries only available for XML requests"),
            std::string::npos);
    }
}

}  // namespace
