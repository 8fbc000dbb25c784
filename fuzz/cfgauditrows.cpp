// Answer rows of the configuration reports written through a query definition's FIELD
// rules, and the neighbour antenna mask. The input is a byte choosing the first field and
// the count, a newline, a row (values cut at '|'), a newline and a QUERY element's XML
// text. A row writes its fields or fails with a clear message (more values than fields, a
// scenario field of an unknown kind); the mask is always seven characters, each its bit's
// digit or "x".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "cfgaudit/tablereports.h"
#include "cfgauditbase/reportdatamanager.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "noscenario.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/loguser.h"
#include "sysutil/nulllog.h"

namespace {

// Never asked: writing a row sends nothing.
class NoConnection : public XMLQueryInterface {
  public:
    CvXMLElement* executeQuery(CvXMLElement&) override {
        fuzz::check(false, "the row writer sent a request");
        return nullptr;
    }
};

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384 || size < 1) return 0;
    const int first = data[0] % 8;
    const int count = (data[0] >> 3) % 8 - 1;
    const auto parts = fuzz::split(fuzz::text(data + 1, size - 1), '\n', 3);
    RWEString error;
    std::unique_ptr<CvXMLElement> definition(
        CvXMLio::elementFromString(RWEString(parts[2].data(), parts[2].size()), &error));
    if (!definition) return 0;
    std::unique_ptr<CvXMLElement> querySet(new CvXMLElement(nullptr, "QUERYSET"));
    querySet->appendElement("QUERY")->setAttribute("Name", "N", 0);

    NoScenario scenario;
    NoConnection connection;
    NullLogUser log;
    ReportDataManager dm(1, "/nonexistent", scenario, &connection);
    dm.setQuerySet(querySet.get());
    HarnexNeighborListReport report("N", connection, dm, log);
    std::ostringstream sheet;
    report.setCurrentStream(&sheet);

    RWEStringCollection row;
    row.split(RWEString(parts[1].data(), parts[1].size()), RWEStringCollection::noStrip, '|');
    const int fields = static_cast<int>(definition->getNamedElements("FIELDS.FIELD").entries());
    try {
        report.outputXmlFields(definition.get(), row, first, count);
        fuzz::check(row.entries() <= fields, "a row with more values than fields was written");
        if (first >= row.entries()) fuzz::check(sheet.str().empty(), "a row past its end wrote");
    } catch (const CvException& e) {
        const std::string why = e.why();
        fuzz::check(startsWith(why, "Query definition ") ||
                        startsWith(why, "Invalid field name requested from Source="),
                    "the row writer failed with another message");
    }

    CvXMLElement mask(nullptr, "FIELD");
    mask.setAttribute("Name", "nbr.nant", 0);
    const RWEString value = row.entries() ? row.getString(0) : RWEString();
    const std::string text = report.finalFormat(&mask, value).str();
    fuzz::check(text.size() == 7, "a mask of another length");
    for (int bit = 0; bit < 7 && text.size() == 7; ++bit)
        fuzz::check(text[bit] == 'x' || text[bit] == '0' + bit, "a mask character out of place");
    return 0;
}
