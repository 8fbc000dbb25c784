// Report field filters: a criteria text parsed into a set either fails with the syntax
// error or gives a test whose SQL renders for every type and whose filter object, written
// and read back through the "|" row rule, parses to the same test.
#include <string>

#include "domtree/xmlelement.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "perftable/columns.h"
#include "reportsupport/criteria.h"

namespace {

std::string sqlOf(const CriteriaSet& set, AttributeType type) {
    try {
        return set.sql("C", type).data();
    } catch (const CvException& e) {
        fuzz::check(std::string(e.why()) == "Invalid type for range comparison", "unexpected SQL error");
        return "(range)";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::string raw = fuzz::text(data, size);
    const RWEString text(raw.data(), raw.size());
    CriteriaSet set(3);
    try {
        CriteriaTokenParser(&set).parse(text, 1);
    } catch (const CvException& e) {
        fuzz::check(std::string(e.why()).rfind("Syntax error at character ", 0) == 0, "unexpected parse error");
        fuzz::check(set.testCount() == 0, "a failed parse stored a test");
        return 0;
    }
    if (set.testCount() == 0) return 0;
    static PerformColumnDef* columns[] = {
        new PerformColumnDef("C", 0, 0, 0, 0, 0, "", INT, nullptr),
        new PerformColumnDef("C", 0, 0, 0, 0, 0, "", DOUBLE, nullptr),
        new PerformColumnDef("C", 0, 0, 0, 0, 0, "", STRING, nullptr),
        new PerformColumnDef("C", 0, 0, 0, 0, 0, "", TIME, nullptr)};
    for (PerformColumnDef* c : columns) {
        for (const char* v : {"", "5", "-3.5", "abc", "2004-06-01"}) (void)set.test(*c, v, 1);
        (void)sqlOf(set, c->attrType());
    }
    if (raw.find('\x7f') != std::string::npos) return 0;  // DEL stands for "|" in rows

    CvXMLElement parent(nullptr, "DATA");
    set.xmlData(&parent, "R", "F");
    int i = 0;
    const CvXMLElement* object = parent.getElement(i, "OBJECT");
    fuzz::check(object != nullptr, "no filter object");
    CvStringTokenizer row(object->getCharacterDataString(), '|', 0, '\x7f');
    fuzz::check(row.next() == "R" && row.next() == "F" && row.next() == "2", "filter row fields");
    CriteriaSet back(3);
    CriteriaTokenParser(&back).parse(row.next(), 1);
    fuzz::check(back.testCount() == 2 && back.test(1)->criteriaText() == text, "criteria text changed");
    for (AttributeType type : {INT, STRING, DATE}) fuzz::check(sqlOf(back, type) == sqlOf(set, type), "SQL changed");
    return 0;
}
