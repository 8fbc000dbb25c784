// The answers a voice LAF report reads: the one "CellSeries" row and the inverse neighbour
// rows. The input is a byte (the antenna's local id, 0 to 39), then, cut at newlines, the
// series row's Class, its text, the ECP's local id and one neighbour row per further line.
// The series is 0 or more or fails with one of its two messages; the inverse report writes
// at most its rows, one line each, and fails only with a clear message.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cfgaudit/lafneighbourreports.h"
#include "cfgauditbase/harnexreportinfo.h"
#include "cfgauditbase/reportdatamanager.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "noscenario.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/nulllog.h"

namespace {

// Answers each request with the next reply, then with none.
class Replies : public XMLQueryInterface {
  public:
    CvXMLElement* executeQuery(CvXMLElement&) override {
        if (replies.empty()) return nullptr;
        CvXMLElement* reply = replies.front().release();
        replies.pop_front();
        return reply;
    }
    // A reply of one row per (class, text).
    void add(const std::vector<std::pair<std::string, std::string>>& rows) {
        auto reply = std::make_unique<CvXMLElement>(nullptr, "RESPONSE");
        CvXMLElement* data = reply->appendElement("DATASET")->appendElement("DATA");
        for (const auto& [cls, text] : rows) {
            CvXMLElement* object = data->appendElement("OBJECT");
            object->setAttribute("Class", cls.c_str(), 0);
            if (!text.empty()) object->appendCharacterData(text.c_str());
        }
        replies.push_back(std::move(reply));
    }
    std::deque<std::unique_ptr<CvXMLElement>> replies;
};

// Each entity has an instance of its own, whose local id the input may give.
class Ids : public NoScenario {
  public:
    RWEString instanceLocalId(int id) override { return local[id].c_str(); }
    PREntityInstance* getEntityInstance(int, RWEString entity) override {
        const std::string id = std::to_string(entity == "Cell" ? 1 : entity == "VoiceLAF" ? 2
                                              : entity == "Antenna" ? 3 : 4);
        found.push_back(std::make_unique<PREntityInstance>(id.c_str(), "1", "", "", ""));
        return found.back().get();
    }
    std::map<int, std::string> local{{1, "1"}, {2, "2"}};
    std::vector<std::unique_ptr<PREntityInstance>> found;
};

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

const char* const kQuerySet =
    "<QUERYSET><QUERY Name=\"R\"/><QUERY Name=\"CellSeries\" Select=\"select 1\"/>"
    "<QUERY Name=\"SWinvnbr\" Select=\"select a, ecp, nant, esi_ecp from t\"><FIELDS>"
    "<FIELD Name=\"a\"/><FIELD Name=\"ecp\"/><FIELD Name=\"nant\"/><FIELD Name=\"esi_ecp\"/>"
    "</FIELDS></QUERY></QUERYSET>";

class Report : public HarnexLAFInverseNeighbourListReport {
  public:
    using HarnexLAFInverseNeighbourListReport::HarnexLAFInverseNeighbourListReport;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384 || size < 1) return 0;
    const auto parts = fuzz::split(fuzz::text(data + 1, size - 1), '\n', 4);
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream lines(parts[3]);
    for (std::string line; std::getline(lines, line);) rows.emplace_back("Table1", fuzz::cstr(line));

    Ids scenario;
    scenario.local[3] = std::to_string(data[0] % 40);
    scenario.local[4] = fuzz::cstr(parts[2]);
    Replies connection;
    connection.add({{fuzz::cstr(parts[0]), fuzz::cstr(parts[1])}});
    connection.add(rows);
    NullLogUser log;
    RWEString error;
    std::unique_ptr<CvXMLElement> querySet(CvXMLio::elementFromString(kQuerySet, &error));
    fuzz::check(querySet != nullptr, "the query set does not parse");
    ReportDataManager dm(1, "/nonexistent", scenario, &connection);
    dm.setQuerySet(querySet.get());
    Report report("R", connection, dm, log);
    std::ostringstream sheet;
    report.setCurrentStream(&sheet);

    try {
        fuzz::check(report.series() >= 0, "a negative series was accepted");
    } catch (const CvException& e) {
        const std::string why = e.why();
        fuzz::check(startsWith(why, "Cell series could not be determined for VoiceLAF: ") ||
                        startsWith(why, "CellSeries query should only return exactly one row"),
                    "the series failed with another message");
    }
    try {
        report.buildReport();
        int written = 0;
        for (char c : sheet.str()) written += c == '\n';
        fuzz::check(written == report.NumIndRows, "the row count is not the lines written");
        fuzz::check(written <= static_cast<int>(rows.size()), "more lines than rows");
    } catch (const CvException& e) {
        // An empty ECP local id is not found.
        fuzz::check(startsWith(e.why(), "Query definition SWinvnbr has ") ||
                        startsWith(e.why(), "Unable to find local id for instance = "),
                    "the inverse report failed with another message");
    }
    return 0;
}
