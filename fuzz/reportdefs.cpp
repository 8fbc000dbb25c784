// Report definition rows: a busy-hour determiner read from its "|" text form (the first
// value is the id) must write a data object that reads back to the same definition.
#include <string>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "kitext/tokenizer.h"
#include "reportdefs/busyhourdeterminerdef.h"

namespace {

bool same(const BusyHourDeterminerDef& a, const BusyHourDeterminerDef& b) {
    return a.Id == b.Id && a.clusterEntityId == b.clusterEntityId && a.entityId == b.entityId &&
           a.fieldId == b.fieldId && a.expressionString == b.expressionString &&
           a.startFromNth == b.startFromNth && a.numberOfHours == b.numberOfHours &&
           a.storedInTable == b.storedInTable && a.summaryColumn == b.summaryColumn &&
           a.frequencyColumn == b.frequencyColumn;
}

BusyHourDeterminerDef fromRow(const RWEString& row) {
    CvStringTokenizer tokens(row, '|', 0, '\x7f');
    const RWEString id = tokens.next();
    return BusyHourDeterminerDef(id, tokens);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string raw = fuzz::text(data, size);
    const BusyHourDeterminerDef def = fromRow(RWEString(raw.data(), raw.size()));
    CvXMLElement parent(nullptr, "DATA");
    def.xmlData(&parent);
    int i = 0;
    const CvXMLElement* object = parent.getElement(i, "OBJECT");
    fuzz::check(object != nullptr, "no data object");
    fuzz::check(same(fromRow(object->getCharacterDataString()), def), "data object reads back differently");
    return 0;
}
