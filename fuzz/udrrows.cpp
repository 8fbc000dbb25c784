// The rows of a user-defined report's answer as writeResults writes them: the first byte
// picks the delimiter and the spreadsheet form, each further line is one row's character
// data (tabs between values, DEL for a tab inside one). The rows must come out whole: the
// text ends in a newline and holds at least one per row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "dbext/hierarchysqltable.h"
#include "domtree/xmlelement.h"
#include "quietlog.h"
#include "udrmaker/udrhierarchymanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static fuzz::QuietLog log;
    static UDRHierarchyManager* planner = [] {
        auto* m = new UDRHierarchyManager(log);
        m->noteRelation("3", "t", "", "", "", "", 0);
        for (const char* c : {"a", "b", "c"}) m->addField("3", "t", c, 0, 0, nullptr, STRING);
        return m;
    }();
    const int spreadsheet = data[0] & 1;
    const char* delimiter = (data[0] & 2) ? "," : (data[0] & 4) ? "||" : "\t";
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto* root = new CvXMLElement(nullptr, "DATASET");
    CvXMLElement* rows = root->appendElement("DATA");
    size_t count = 0;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        rows->appendElement("OBJECT")->appendCharacterData(RWEString(text.substr(start, end - start).c_str()));
        ++count;
        start = end + 1;
    }
    std::ostringstream out;
    planner->writeResults(out, SmartPtr<CvXMLElement>(root), delimiter, spreadsheet);
    const std::string written = out.str();
    if (written.empty() || written.back() != '\n') std::abort();
    size_t lines = 0;
    for (char c : written) lines += c == '\n';
    if (lines < count) std::abort();
    return 0;
}
