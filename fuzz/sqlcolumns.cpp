// SQL column texts with braced expressions, as table definitions read them from their
// configuration: every braced expression is compiled against a package and leaves "{}"
// behind, a failing one "{badExpression}". The column then collates over the package.
#include <memory>
#include <string>

#include "fuzzinput.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kit/collections.h"
#include "perftable/columns.h"
#include "perftable/tabledef.h"
#include "sysutil/nulllog.h"

namespace {


struct Network {
    CvGateway gateway;
    CvPackage* cells;
    Network() {
        cells = gateway.addPackage("Cell");
        for (const char* c : {"Id", "Name"}) cells->addAttributeColumn(c, STRING);
        cells->addAttributeColumn("power", INT);
        const char* rows[][3] = {{"c1", "alpha", "5"}, {"c2", "", "x"}, {"c3", "{", "-1"}};
        for (auto& r : rows) {
            CvObjectBody* o = cells->createManagedObject();
            cells->column("Id")->setUnknownType(o->rowRef(), r[0]);
            cells->column("Name")->setUnknownType(o->rowRef(), r[1]);
            cells->column("power")->setUnknownType(o->rowRef(), r[2]);
            o->setIdValue(*cells->column("Id"));
        }
    }
};

size_t occurrences(const RWEString& text, const char* what) {
    size_t n = 0;
    for (size_t at = text.index(what); at != RW_NPOS; at = text.index(what, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    static Network net;
    static NullLogUser log;
    const std::string input = fuzz::cstr(fuzz::text(data, size));
    const RWEString text(input.c_str());

    PerformTableDef def("T", &net.gateway, log, 1);
    RWOrdered list;
    const RWEString out = def.determineExpressionList(list, text, net.cells);
    const size_t compiled = list.entries();
    list.clearAndDestroy();
    if (text.first('{') == RW_NPOS)
        fuzz::check(out == text && compiled == 0, "a text without braces stays as it is");
    fuzz::check(occurrences(out, "{}") >= compiled, "every expression leaves {} behind");

    def.addColumn("k", "Cell", "Id", 1, 0, 0, 0, 0, 0, nullptr);
    const int added = def.addColumn("s", "Cell", input.c_str(), 0, 1, 0, 0, 0, 0, nullptr);
    fuzz::check(def.columnCount() == 2, "a failing SQL column is replaced");
    if (added)
        fuzz::check(def.column(1)->placeholderEntries() == static_cast<int>(compiled) &&
                        def.column(1)->sqlStatement() == out,
                    "an accepted column holds the scan's expressions and text");
    def.buildTable(nullptr);
    return 0;
}
