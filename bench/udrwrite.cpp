// Writing a user-defined report's rows: writeResults over an in-memory answer of 100,000
// rows of 10 columns (the first an instance-name column, values "0..." in another one for
// the spreadsheet form) against writing the same rows' values joined by the delimiter
// straight to the stream. Both write into a stream that discards its bytes.
#include <benchmark/benchmark.h>

#include <memory>
#include <streambuf>
#include <string>

#include "dbext/hierarchysqltable.h"
#include "domtree/xmlelement.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "reportcore/reportnamefinder.h"
#include "quietlog.h"
#include "udrmaker/udrhierarchymanager.h"

namespace {

constexpr int kRows = 100000;
constexpr int kInstances = 1000;

class Discard : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The instances' "Instance" package, as the instance gateway holds it after the names came.
std::unique_ptr<CvGateway> instances() {
    auto gateway = std::make_unique<CvGateway>(SmartPtr<CvPackageFactory>(), nullptr);
    CvPackage* p = gateway->addPackage("Instance");
    CvColumn* id = p->addAttributeColumn("instance_id", CvValue::toType("INT"));
    p->addAttributeColumn("parentinstance_id", CvValue::toType("INT"));
    CvColumn* entity = p->addAttributeColumn("entity_id", CvValue::toType("INT"));
    CvColumn* name = p->addAttributeColumn("reportName", CvValue::toType("STRING"));
    for (const char* c : {"localkey", "name", "label"}) p->addAttributeColumn(c, CvValue::toType("STRING"));
    p->addIndex("Id", "unique", "hashed")->addField("instance_id");
    for (int i = 0; i < kInstances; ++i) {
        CvObjectBody* o = p->createManagedObject();
        id->segment(o->rowRef().segment)->setInt(o->rowRef().row, 100 + i);
        entity->segment(o->rowRef().segment)->setInt(o->rowRef().row, 3);
        std::string text = "CELL-";
        text += std::to_string(100 + i);
        name->segment(o->rowRef().segment)->setString(o->rowRef().row, RWEString(text.c_str()));
    }
    p->buildIndexes();
    return gateway;
}

// A planner whose names come from the package above.
class Planner : public UDRHierarchyManager {
  public:
    explicit Planner(LogUser& log, CvGateway& gateway) : UDRHierarchyManager(log) {
        noteRelation("3", "fact_cell", "", "", "", "", 0);
        addField("3", "fact_cell", "instance_name", 0, 0, nullptr, STRING);
        for (const char* column : {"c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"})
            addField("3", "fact_cell", column, 0, 0, nullptr, STRING);
        _nameFinder = std::make_unique<ReportNameFinder>(gateway, nullptr, 3, RWEString(" "));
    }
};

SmartPtr<CvXMLElement>& answer() {
    static SmartPtr<CvXMLElement> root = [] {
        auto* r = new CvXMLElement(nullptr, "DATASET");
        CvXMLElement* data = r->appendElement("DATA");
        for (int i = 0; i < kRows; ++i) {
            std::string row = std::to_string(100 + i % kInstances);
            for (int c = 1; c < 10; ++c) {
                row += '\t';
                if (c == 3) row += '0';
                row += std::to_string(c == 3 ? i % 97 : i * c % 100003);
            }
            data->appendElement("OBJECT")->appendCharacterData(RWEString(row.c_str()));
        }
        return SmartPtr<CvXMLElement>(r);
    }();
    return root;
}

void BM_WriteResults(benchmark::State& state) {
    fuzz::QuietLog log;
    std::unique_ptr<CvGateway> gateway = instances();
    Planner planner(log, *gateway);
    SmartPtr<CvXMLElement> rows = answer();
    Discard sink;
    std::ostream out(&sink);
    for (auto _ : state) planner.writeResults(out, rows, ",", 1);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_WriteResults)->Unit(benchmark::kMillisecond);

// The reference: the same rows' values joined by the delimiter, straight to the stream.
void BM_JoinedValues(benchmark::State& state) {
    SmartPtr<CvXMLElement> rows = answer();
    const RWOrdered objects = rows->getNamedElements("DATA.OBJECT");
    Discard sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        for (size_t r = 0; r < objects.entries(); ++r) {
            const RWEString data = static_cast<const CvXMLElement*>(objects.at(r))->getCharacterDataString();
            const std::string& text = data.str();
            size_t start = 0;
            for (bool first = true;; first = false) {
                const size_t tab = text.find('\t', start);
                if (!first) out << ',';
                out.write(text.data() + start, static_cast<std::streamsize>(
                                                    (tab == std::string::npos ? text.size() : tab) - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            out << '\n';
        }
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_JoinedValues)->Unit(benchmark::kMillisecond);

}  // namespace
