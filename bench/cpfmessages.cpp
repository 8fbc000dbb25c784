// Message report answers: an answer of 1,000,000 objects of five columns (one TIMSTRIN)
// parsed by XMLResponse into a CPMResponseReader, against the same parse into a target that
// does nothing; and the same rows written through CPFMReportDetail::row with the spreadsheet
// flag and one directory-number column, against joining their values with the delimiter.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "hubclient/xmlresponse.h"
#include "kitext/stringcollection.h"
#include "kitext/tokenizer.h"
#include "udrmaker/cpfmreportdetail.h"
#include "udrmaker/cpmresponsereader.h"

namespace {

constexpr int kObjects = 1000000;

// Row i: TIMSTRIN, a code with a leading zero, a directory number, a class and a count.
std::string rowText(int i) {
    char text[96];
    std::snprintf(text, sizeof text, "07%02d%02d%02d%02d|0%d|555%07d|%d|%d", 1 + i % 12, 1 + i % 28, i % 24,
                  i % 60, i % 97, i % 10000000, i % 40, i);
    return text;
}

const std::string& answerText() {
    static const std::string text = [] {
        std::string t =
            "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"Table1\">"
            "<DATAMEMBER Type=\"STRING\" Name=\"TIMSTRIN\"/><DATAMEMBER Type=\"STRING\" Name=\"CODE\"/>"
            "<DATAMEMBER Type=\"STRING\" Name=\"CDN\"/><DATAMEMBER Type=\"STRING\" Name=\"CFC\"/>"
            "<DATAMEMBER Type=\"INT\" Name=\"N\"/></CLASS></SCHEMA><DATA>";
        t.reserve(static_cast<size_t>(kObjects) * 64);
        for (int i = 0; i < kObjects; ++i) {
            t += "<OBJECT Class=\"Table1\"><![CDATA[";
            t += rowText(i);
            t += "]]></OBJECT>";
        }
        return t + "</DATA></DATASET></RESPONSE>";
    }();
    return text;
}

class NothingTarget : public XMLResponseTarget {};

void BM_ParseIntoNothing(benchmark::State& state) {
    const RWEString text(answerText().c_str());
    for (auto _ : state) {
        NothingTarget target;
        XMLResponse parser(&target);
        parser.parse(text, FlatXMLResponse::START);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_ParseIntoNothing)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ParseIntoReader(benchmark::State& state) {
    const RWEString text(answerText().c_str());
    for (auto _ : state) {
        CPMResponseReader reader;
        XMLResponse parser(&reader);
        parser.parse(text, FlatXMLResponse::START);
        benchmark::DoNotOptimize(reader.xml());
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_ParseIntoReader)->Unit(benchmark::kMillisecond)->Iterations(2);

// The answer of the detail: one DATASET of the rows.
CvXMLElement& detailAnswer() {
    static CvXMLElement* root = [] {
        auto* r = new CvXMLElement(nullptr, "DATASET");
        r->setAttribute("Separator", "|", 0);
        CvXMLElement* data = r->appendElement("DATA");
        for (int i = 0; i < kObjects; ++i) data->appendElement("OBJECT")->appendCharacterData(rowText(i).c_str());
        return r;
    }();
    return *root;
}

void BM_DetailRows(benchmark::State& state) {
    RWEStringCollection h1;
    RWEStringCollection h2;
    for (const char* h : {"Time", "Code", "Direct", "Class", "Count"}) h1.insert(h);
    for (const char* h : {"", "", "Number", "", ""}) h2.insert(h);
    RWEStringCollection none;
    CPFMReportDetail detail(detailAnswer(), h1, h2, 1, ",", none);
    for (auto _ : state) {
        size_t bytes = 0;
        for (int i = 0; i < detail.rows(); ++i) bytes += detail.row(i).length();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_DetailRows)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_JoinValues(benchmark::State& state) {
    RWOrdered objects;
    detailAnswer().getNamedElements(objects, "DATA.OBJECT");
    for (auto _ : state) {
        size_t bytes = 0;
        for (size_t i = 0; i < objects.entries(); ++i) {
            const RWEString data = static_cast<CvXMLElement*>(objects.at(i))->getCharacterDataString();
            std::string out;
            Tokenizer values(data, 0);
            for (int c = 0;; ++c) {
                const RWEString v = values.next('|');
                if (values.done()) break;
                if (c > 0) out += ',';
                out += v.str();
            }
            bytes += out.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_JoinValues)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
