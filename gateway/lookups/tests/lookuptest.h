// Helpers of the lookup tests: the lookup tables' gateway definitions (objects in the
// document, read by XML repositories), a host package of objects to evaluate expressions
// on, trace switches for a scope, and the registration of the lookup functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "formula/expression.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "lookups/lookupmanager.h"
#include "tracelog/trace.h"

namespace lktest {

using namespace std::string_literals;

inline std::string document(const std::string& body) {
    return "<RESPONSE><DATASET Separator=\"|\">"s + body + "</DATASET></RESPONSE>";
}

inline std::string rows(const char* package, const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += std::string("<OBJECT Class=\"") + package + "\"><![CDATA[" + line + "]]></OBJECT>";
    return out;
}

// CELLS (id INT, name STRING; hashed byId on id, sorted byName on name), PAIRS (a, b INT,
// label; hashed byAB on a and b), MIXED (a INT, s STRING, label; hashed byAS on a and s).
inline std::string matchTable() {
    return document(
        "<SCHEMA>"
        "<CLASS Name=\"CELLS\"><DATAMEMBER Name=\"id\" Type=\"INT\"/>"
        "<DATAMEMBER Name=\"name\" Type=\"STRING\"/>"
        "<INDEX Name=\"byId\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"id\"/></INDEX>"
        "<INDEX Name=\"byName\" Method=\"sorted\" Constraint=\"unique\"><DATAMEMBER Name=\"name\"/></INDEX>"
        "</CLASS>"
        "<CLASS Name=\"PAIRS\"><DATAMEMBER Name=\"a\" Type=\"INT\"/><DATAMEMBER Name=\"b\" Type=\"INT\"/>"
        "<DATAMEMBER Name=\"label\" Type=\"STRING\"/>"
        "<INDEX Name=\"byAB\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"a\"/>"
        "<DATAMEMBER Name=\"b\"/></INDEX></CLASS>"
        "<CLASS Name=\"MIXED\"><DATAMEMBER Name=\"a\" Type=\"INT\"/><DATAMEMBER Name=\"s\" Type=\"STRING\"/>"
        "<DATAMEMBER Name=\"label\" Type=\"STRING\"/>"
        "<INDEX Name=\"byAS\" Method=\"hashed\" Constraint=\"unique\"><DATAMEMBER Name=\"a\"/>"
        "<DATAMEMBER Name=\"s\"/></INDEX></CLASS>"
        "</SCHEMA>"
        "<REPOSITORY Type=\"XML\"><CLASS Name=\"CELLS\"/><CLASS Name=\"PAIRS\"/><CLASS Name=\"MIXED\"/>"
        "</REPOSITORY><DATA>"s +
        rows("CELLS", {"1|north", "2|south", "3|east"}) +
        rows("PAIRS", {"1|1|one-one", "1|2|one-two", "2|1|two-one"}) +
        rows("MIXED", {"1|x|one-x", "1|y|one-y", "2|x|two-x"}) + "</DATA>");
}

// LEVELS (k INT, r STRING) with keys 0, 10, 20 and results A, B, C; UNSORTED with keys 0,
// 20, 10; EMPTY without objects.
inline std::string thresholdTable() {
    auto klass = [](const char* name) {
        return std::string("<CLASS Name=\"") + name +
               "\"><DATAMEMBER Name=\"k\" Type=\"INT\"/><DATAMEMBER Name=\"r\" Type=\"STRING\"/></CLASS>";
    };
    return document("<SCHEMA>"s + klass("LEVELS") + klass("UNSORTED") + klass("EMPTY") + klass("GAPPED") +
                    "</SCHEMA><REPOSITORY Type=\"XML\"><CLASS Name=\"LEVELS\"/>"
                    "<CLASS Name=\"UNSORTED\"/><CLASS Name=\"EMPTY\"/><CLASS Name=\"GAPPED\"/></REPOSITORY><DATA>"s +
                    rows("LEVELS", {"0|A", "10|B", "20|C"}) +
                    rows("UNSORTED", {"0|A", "20|C", "10|B"}) +
                    // Rows without a key, first and between others.
                    rows("GAPPED", {"|X", "0|A", "|Y", "10|B", "20|C", "|Z"}) + "</DATA>");
}

// Objects to evaluate expressions on: HOST (id INT, v INT, attr STRING, s STRING).
class Host {
  public:
    Host() : package("HOST", nullptr) {
        package.addAttributeColumn("id", INT);
        package.addAttributeColumn("v", INT);
        package.addAttributeColumn("attr", STRING);
        package.addAttributeColumn("s", STRING);
    }
    // An object with the cells given as texts; a missing cell stays null.
    Filterable add(const std::vector<std::pair<const char*, std::string>>& cells) {
        CvObjectBody* o = package.createManagedObject();
        for (CvColumn* column : package.columnsByName())
            column->segment(o->rowRef().segment)->setNull(o->rowRef().row);
        for (const auto& [column, text] : cells)
            package.column(column)->setUnknownType(o->rowRef(), text.c_str());
        return Filterable(o);
    }
    CvPackage package;
};

// A trace switch on for a scope.
class TraceOn {
  public:
    explicit TraceOn(const char* name) : _name(name) { CvEnvironment(name).putEnv("1"); }
    ~TraceOn() { CvEnvironment(_name.c_str()).putEnv("0"); }
    TraceOn(const TraceOn&) = delete;
    TraceOn& operator=(const TraceOn&) = delete;

  private:
    std::string _name;
};

// The two functions in the function table, once per program.
inline void registerFunctions() {
    static const bool done = [] {
        CvLookupManager manager;
        manager.registerLookupFunctions();
        return true;
    }();
    (void)done;
}

// Occurrences of `word` in `text`.
inline size_t count(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

}  // namespace lktest
