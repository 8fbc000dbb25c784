// Answers of the data server read as result tables: the first table and a named one, every
// column of every row.
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "qiface/xmlquery.h"

namespace {
void readAll(const SmartPtr<CvXMLElement>& answer, const RWEString& table, size_t limit) {
    const DSQueryResult result(answer, nullptr, table, '|', RWEStringCollection::stripBoth);
    fuzz::check(result.entries() == 0 || result.table() != nullptr, "rows without a table");
    for (int i = 0; i < result.entries(); ++i) {
        const RWEStringCollection& row = result.row(i);
        fuzz::check(static_cast<size_t>(row.entries()) <= limit, "more columns than bytes");
        for (int c = 0; c < row.entries(); ++c) (void)row.getString(c);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const RWEString text(fuzz::text(data, size));
    const SmartPtr<CvXMLElement> answer(CvXMLio::elementFromString(text));
    if (!answer) return 0;
    try {
        readAll(answer, XMLQueryResult::_TABLE1, size + 1);
        readAll(answer, "Table2", size + 1);
    } catch (const CvException&) {
    }
    return 0;
}
