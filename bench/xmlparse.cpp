// Reading a data-set answer of 100,000 rows (four fields each): the one-pass response
// parser handing every row to a target, and for comparison the same text read into an
// element tree. Items are rows (rows per second); bytes are the answer's text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "kitext/tokenizer.h"

namespace {

constexpr int rowCount = 100000;

// Takes every value of every row, as a loading target would.
class CountingTarget : public XMLResponseTarget {
  public:
    void addObject(const RWEString&, const RWEString&, CvTokenizer& values) override {
        while (!values.end()) fields += values.next().length();
        ++rows;
    }
    long rows = 0;
    size_t fields = 0;
};

const RWEString& answer() {
    static const RWEString text = [] {
        std::string s =
            "<RESPONSE>\n<DATASET Separator=\"|\">\n<SCHEMA>\n<CLASS Name=\"Cell\">\n<ID/>\n"
            "<DATAMEMBER Name=\"name\" Type=\"STRING\"/>\n"
            "<DATAMEMBER Name=\"carriers\" Type=\"INT\"/>\n"
            "<DATAMEMBER Name=\"erlangs\" Type=\"DOUBLE\"/>\n"
            "<DATAMEMBER Name=\"started\" Type=\"DATETIME\"/>\n</CLASS>\n</SCHEMA>\n<DATA>\n"
            "<!-- rows " +
            std::to_string(rowCount) + " -->\n";
        for (int i = 0; i < rowCount; ++i)
            s += "<OBJECT Id=\"" + std::to_string(i) + "\" Class=\"Cell\"><![CDATA[cell-" +
                 std::to_string(i) + "|" + std::to_string(i % 7) + "|" + std::to_string(i % 1000) +
                 ".25|2004-03-07 14:05:09]]></OBJECT>\n";
        s += "</DATA>\n</DATASET>\n</RESPONSE>\n";
        return RWEString(std::move(s));
    }();
    return text;
}

void BM_DataSetAnswer(benchmark::State& state) {
    const RWEString& text = answer();
    for (auto _ : state) {
        CountingTarget target;
        XMLResponse(&target).parse(text, FlatXMLResponse::START);
        if (target.rows != rowCount) state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(target.fields);
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.length()));
}
BENCHMARK(BM_DataSetAnswer)->Unit(benchmark::kMillisecond);

void BM_DataSetAnswerAsTree(benchmark::State& state) {
    const RWEString& text = answer();
    for (auto _ : state) {
        std::unique_ptr<CvXMLElement> root(CvXMLio::elementFromString(text));
        if (!root) state.SkipWithError("not read");
        benchmark::DoNotOptimize(root.get());
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.length()));
}
BENCHMARK(BM_DataSetAnswerAsTree)->Unit(benchmark::kMillisecond);

}  // namespace
