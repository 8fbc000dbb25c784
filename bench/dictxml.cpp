// The dictionary document of a context with 50,000 fields: written once, and read back
// into a new dictionary one row at a time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "dictmodel/contextmanager.h"
#include "dictmodel/ddquery.h"
#include "domtree/xmlio.h"
#include "hubclient/xmlresponse.h"
#include "domtree/xmlelement.h"
#include "kit/collections.h"

namespace {

constexpr int kFields = 50000;

// A select dataset in the shape the database answers: one Table1 object per row.
std::unique_ptr<CvXMLElement> dataset(const std::string& rows) {
    return std::unique_ptr<CvXMLElement>(
        CvXMLio::elementFromString(("<R><DATASET><DATA>" + rows + "</DATA></DATASET></R>").c_str()));
}

std::string row(const std::string& text) { return "<OBJECT Class=\"Table1\"><![CDATA[" + text + "]]></OBJECT>"; }

struct Dictionary {
    PRContextManager m{1};
    std::string document;
    Dictionary() {
        m.configureContext(dataset(row("1|Traffic|R")).get());
        m.configureEntity(dataset(row("S|Switch|0|def|fdn|rne|Head|") + row("C|Cell|0|def|fdn|rne|Head|S")).get());
        m.configureEntityContext(dataset(row("S|S|1|") + row("C|C|1|S")).get());
        m.configureDictionarySummary(dataset(row("0|N|none")).get());
        m.configureDictionaryTable(dataset(row("11|C|CELL_TAB|0||0|8|3|0")).get());
        std::string fields;
        fields.reserve(kFields * 90);
        for (int i = 0; i < kFields; ++i) {
            const std::string id = std::to_string(1000 + i);
            fields += row(id + "|1|C|INT|f" + id + "|S|S|S|Field " + id + "||11|col" + id + "|0|3");
        }
        m.configureAttributes(dataset(fields).get());
        RWHashTable none;
        std::unique_ptr<CvXMLElement> doc(m.xmlDataDictionary("1", none, none, 0));
        document = CvXMLio::writeToString(doc.get()).data();
    }
};

Dictionary& dictionary() {
    static Dictionary* d = new Dictionary;
    return *d;
}

void WriteDocument(benchmark::State& state) {
    Dictionary& d = dictionary();
    RWHashTable none;
    for (auto _ : state) {
        std::unique_ptr<CvXMLElement> doc(d.m.xmlDataDictionary("1", none, none, 0));
        benchmark::DoNotOptimize(CvXMLio::writeToString(doc.get()).length());
    }
    state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(WriteDocument)->Unit(benchmark::kMillisecond);

void ReadBack(benchmark::State& state) {
    Dictionary& d = dictionary();
    const RWEString text(d.document.c_str());
    for (auto _ : state) {
        DDReader reader;
        XMLResponse parser(&reader);
        parser.parse(text, FlatXMLResponse::RESPONSE);
        std::unique_ptr<PRContextManager> copy(reader.detach());
        if (copy->findEntityContext("1", "C")->nAttributes() < kFields) state.SkipWithError("fields lost");
    }
    state.SetItemsProcessed(state.iterations() * kFields);
}
BENCHMARK(ReadBack)->Unit(benchmark::kMillisecond);

}  // namespace
