// Substituting export tags over 100,000 destination rows, half of them flagged with two
// tags each, for one server whose values are cached, against the same request built from
// the rows as they are.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "docpublisher/exporttags.h"
#include "docpublisher/remotebulkinsertor.h"
#include "docpublisher/tagvalueprovider.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "entbridge/remoteserver.h"
#include "kitext/smartptr.h"
#include "qiface/xmlquery.h"

namespace {

class CachedOnly : public CvEATagValueProvider {
  public:
    explicit CachedOnly(const char* pattern) : _pattern(pattern) {}
    RWCRegexp& regexp() override { return _pattern; }
    RWEString getValue(DSConnection&, RWEString, CvRemoteServerConnection*) override {
        throw CvException("not cached");
    }

  private:
    RWCRegexp _pattern;
};

std::unique_ptr<DSQueryResult> rows(bool flagged) {
    std::string text = "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"Table1\"><ID/>";
    for (const char* c : {"ID", "P_ID", "TABLE_NAME", "DATA", "FLAG"})
        text += std::string("<DATAMEMBER Name=\"") + c + "\" Type=\"STRING\"/>";
    text += "</CLASS></SCHEMA><DATA>";
    for (int i = 0; i < 100000; ++i) {
        const bool tagged = flagged && i % 2 == 0;
        text += "<OBJECT Class=\"Table1\"><![CDATA[" + std::to_string(i) + "|1|PM_REPORT|" +
                (tagged ? "owner=<USERID=12>;field=<FIELDID=7,9>;name=report " :
                          "owner=cv_client.get_user_id('bob');field=f;name=report ") +
                std::to_string(i) + "|" + (tagged ? "1" : "0") + "]]></OBJECT>";
    }
    text += "</DATA></DATASET></RESPONSE>";
    SmartPtr<CvXMLElement> answer(CvXMLio::elementFromString(RWEString(RWCString(text))));
    return std::make_unique<DSQueryResult>(answer, nullptr, XMLQueryResult::_TABLE1, '|',
                                           RWEStringCollection::noStrip);
}

struct Setup {
    Setup() : server("5", "h1", "9001", "60", "bob", ""), tags(manager, &server) {
        manager.addProvider("USERID", &user);
        manager.addProvider("FIELDID", &field);
        tags.addValue("<USERID=12>", "cv_client.get_user_id('bob')");
        tags.addValue("<FIELDID=7,9>", "f");
    }
    CachedOnly user{"<USERID=[0-9]*>"};
    CachedOnly field{"<FIELDID=[0-9,]*>"};
    CvRemoteServerConnection server;
    CvEAExportTagsManager manager;
    CvEAExportTags tags;
};

void run(benchmark::State& state, bool flagged) {
    Setup setup;
    const auto data = rows(flagged);
    for (auto _ : state) {
        CvEARemoteBulkInsertor insertor(data.get());
        insertor.replaceTags(setup.manager, &setup.tags);
        std::unique_ptr<CvXMLElement> query(insertor.giveQuery());
        benchmark::DoNotOptimize(query.get());
    }
}

void BM_ReplaceTagsHalfFlagged(benchmark::State& state) { run(state, true); }
void BM_RowsAsTheyAre(benchmark::State& state) { run(state, false); }

}  // namespace

BENCHMARK(BM_ReplaceTagsHalfFlagged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsAsTheyAre)->Unit(benchmark::kMillisecond);
