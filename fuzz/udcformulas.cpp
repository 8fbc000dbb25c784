// UDC formulas and rows: the first input byte chooses. Even: the rest is a formula,
// compiled with the UDC parser against a small model with a translator that knows a few
// counters (one refers to itself, one to another counter), then rewritten, copied and
// searched for its emitted aggregator. Odd: the rest is a dictionary row read as a UDC
// record and written as text.
#include <memory>
#include <sstream>
#include <string>

#include "dicttrans/converterfunctionnode.h"
#include "dicttrans/emitsaggrvisitor.h"
#include "dicttrans/udcentry.h"
#include "dicttrans/udcexpparser.h"
#include "dicttrans/udctranslator.h"
#include "fixture/fixturemodel.h"
#include "formula/expression.h"
#include "formula/functionnode.h"
#include "fuzzinput.h"
#include "kitext/tokenizer.h"

namespace {

class FuzzTranslator : public UdcTranslator {
  public:
    RWEString translateField(const RWEString&, const RWEString& entity,
                             const RWEString& field) override {
        if (entity != "Cell") return RWEString();
        if (field == "Drops") return "drops";
        if (field == "Calls") return "calls";
        if (field == "Rate") return "[Cell]![Drops] / ([Cell]![Calls] + 1)";
        if (field == "Loop") return "[Cell]![Loop] + 1";
        if (field == "Calc") return "calcA";
        if (field == "Bad") return "drops +";
        return RWEString();
    }
    int isSimplePegCout(const RWEString&, const RWEString& field, RWEString& error) override {
        if (field != "Calls") return 1;
        error = "not a peg count";
        return 0;
    }
    int createAggregatedFieldName(const RWEString&, const RWEString& field, RWEString& name,
                                  const RWEString& function, RWEString&) override {
        name = field + "_" + function;
        return 1;
    }
    RWEString emitsAggregator(const RWEString&, const RWEString& field) override {
        return field == "calcA" ? "A" : "U";
    }
};

struct Setup {
    Setup() {
        std::istringstream in(
            "collection Cell\nattribute drops INT\nattribute calls INT\nattribute name STRING\n"
            "calculation calcA \"calls + 1\"\ncalculation calcU \"calcA * 2\"\n"
            "object c1 drops=3 calls=10 name=one\n");
        model.load(in);
        CvExpFunctionTable built;
        CvExpFunctionTable::add(new CvExpConverterFunctionNode("TAvg", &translator, 0), "Package",
                                "FLOAT TAvg(NUMBER N)", "Time-based average of N");
        CvExpFunctionTable::add(new CvExpConverterFunctionNode("TStddev", &translator, 1),
                                "Package", "FLOAT TStddev(NUMBER N)",
                                "Time-based standard deviation of N");
    }
    FixtureModel model;
    FuzzTranslator translator;
};

Setup& setup() {
    static Setup* s = new Setup;
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const std::string text = fuzz::text(data + 1, size - 1);
    if (data[0] & 1) {
        Tokenizer row{RWEString(text), 0};
        UDCEntry entry(row, '|');
        (void)entry.asString();
        fuzz::check(entry.hasChanged() == 0, "an unchanged record reads as changed");
        return 0;
    }
    Setup& s = setup();
    UdcExpParser parser(s.model.pdcTable(), &s.translator);
    CvExpression e(fuzz::cstr(text).c_str(), nullptr, s.model.collection("Cell"), nullptr, 0,
                   nullptr, &parser, nullptr);
    if (!e.isValid()) return 0;
    const RWEString plain = e.basicAsString();
    (void)e.asString(1);
    std::unique_ptr<CvExpression> copy(e.clone());
    fuzz::check(copy->basicAsString() == plain, "a copy rewrites differently");
    EmitsAggrVisitor visitor(s.translator);
    e.traverse(visitor);
    (void)visitor.getEmitsAggrTypeString();
    return 0;
}
