// Rows of report definition documents: a report field, the output options and a stored
// summary read from one "|" row must write rows that read back to the same values; and
// the input as a data-server answer goes through the stored-row readers.
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "hubclient/xmlresponse.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "reportdefs/reportfielddef.h"
#include "reportdefs/reportoutputoptions.h"
#include "reportdefs/storedsummary.h"

namespace {

struct Owned : RWOrdered {
    ~Owned() override { clearAndDestroy(); }
};

CvStringTokenizer tokens(const RWEString& row) { return CvStringTokenizer(row, '|', 0, '\x7f'); }

bool same(const ReportFieldDef& a, const ReportFieldDef& b) {
    return a.id() == b.id() && a.ordinal() == b.ordinal() && a.name() == b.name() && a.fieldId() == b.fieldId() &&
           a.expression() == b.expression() && a.entityId() == b.entityId() &&
           a.sortOrder().value() == b.sortOrder().value() && a.isShown() == b.isShown() &&
           a.heading() == b.heading() && a.heading1() == b.heading1() && a.commentName() == b.commentName() &&
           a.comment() == b.comment();
}

RWEString optionsRow(const ReportOutputOptions& o) { return o.asCDATA("|"); }

// The rows a reader of the class makes from one row.
void readRows(StoredRowReader& reader, const char* className, const RWEString& row) {
    reader.openClass(className, 1);
    CvStringTokenizer values = tokens(row);
    reader.addObject("", "", values);
    reader.closeClass(className);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string raw = fuzz::text(data, size);
    const RWEString row(raw.data(), raw.size());

    CvStringTokenizer fieldValues = tokens(row);
    std::unique_ptr<ReportFieldDef> field(ReportFieldDef::fromTokenizer(fieldValues));
    CvStringTokenizer fieldBack = tokens(field->asCDATA("|"));
    std::unique_ptr<ReportFieldDef> again(ReportFieldDef::fromTokenizer(fieldBack));
    fuzz::check(same(*field, *again), "field row reads back differently");

    ReportOutputOptions options, optionsAgain;
    CvStringTokenizer optionValues = tokens(row);
    options.fromTokenizer(optionValues);
    CvStringTokenizer optionsBack = tokens(optionsRow(options));
    optionsAgain.fromTokenizer(optionsBack);
    fuzz::check(optionsRow(optionsAgain) == optionsRow(options), "options row reads back differently");

    Owned summaries;
    StoredSummaryReader summaryReader(summaries, 0);
    readRows(summaryReader, "StoredSummary", row);
    fuzz::check(summaries.entries() == 1, "no stored summary");
    const auto* summary = static_cast<StoredSummaryDef*>(summaries.at(0));
    CvXMLElement parent(nullptr, "DATA");
    summary->xmlData(&parent);
    int i = 0;
    const CvXMLElement* object = parent.getElement(i, "OBJECT");
    fuzz::check(object != nullptr, "no data object");
    readRows(summaryReader, "StoredSummary", object->getCharacterDataString());
    fuzz::check(summaries.entries() == 2, "stored summary row not read back");
    const auto* back = static_cast<StoredSummaryDef*>(summaries.at(1));
    fuzz::check(back->Id() == summary->Id() && back->span() == summary->span() &&
                    back->entityId() == summary->entityId() && back->firstAvail() == summary->firstAvail() &&
                    back->lastAvail() == summary->lastAvail() && back->isBusyHour() == summary->isBusyHour(),
                "stored summary reads back differently");

    // The input as an answer: rows of both classes into both readers.
    Owned determiners;
    StoredBusyHourReader busyHours(determiners, 0);
    for (XMLResponseTarget* target : {static_cast<XMLResponseTarget*>(&summaryReader),
                                      static_cast<XMLResponseTarget*>(&busyHours)}) {
        try {
            XMLResponse parser(target);
            parser.parse(row, FlatXMLResponse::START);
        } catch (const CvException&) {
        }
    }
    return 0;
}
