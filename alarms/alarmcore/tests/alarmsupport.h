// Shared by the tests of definitions, jobs, tasks and report definitions: definition rows
// as the definition loader reads them, an alarm report definition of the tests' own (the
// value and historical definitions belong to the report engine), and the frames a job
// writes to its client as the far end of a socket pair reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "alarmcore/alarmdef.h"
#include "alarmcore/alarmreportdef.h"
#include "alarmcore/alarmtask.h"
#include "alarmcore/threshold.h"
#include "alarmfixture.h"
#include "domtree/xmlelement.h"

namespace alarmtest {

// The settings of a definition row that the tests vary.
struct DefRow {
    int taskId = 3;
    const char* name = "drops";
    int entityId = 5;
    int scenarioId = 11;
    const char* excludeWeekends = "N";
    const char* excludeHolidays = "N";
    int frequencyId = 4;
    int frequencySeconds = 900;
    int timeSlices = 96;
};

inline RWEStringCollection defRow(const DefRow& d) {
    const auto n = [](int v) { return std::to_string(v); };
    RWEStringCollection r;
    for (const std::string& item :
         {n(30), n(d.taskId), std::string(d.name), n(7), std::string("alice"), std::string("Y"), n(2), n(1), n(24),
          std::string(d.excludeWeekends), std::string(d.excludeHolidays), std::string("Y"), n(d.scenarioId),
          std::string("Drop scenario"), n(42), n(d.entityId), std::string("Cell"), n(d.frequencyId),
          n(d.frequencySeconds), n(d.timeSlices)})
        r.insert(item.c_str());
    return r;
}

// A report definition that adds, for every leaf of a definition's trees, its field and an
// expression named after the field, and hands results over as value results (or as
// historical ones).
class TestReportDef : public CvSaReportDef {
  public:
    explicit TestReportDef(CvSaTask* task, bool historical = false) : CvSaReportDef(task), _historical(historical) {}
    void addFields(CvSaDef* def) override {
        if (!def) return;
        RWOrdered roots;
        def->getThresholds(roots);
        for (size_t i = 0; i < roots.entries(); ++i) static_cast<CvSaThreshold*>(roots.at(i))->traverse(*this);
    }
    void visit(CvSaThreshold* node) override {
        if (node->isOperator()) return;
        addField(node->entityId(), node->fieldName());
        addExpression(node->fieldName(), node->entityName(), node->fieldName(), "");
    }
    void changePackageNames(CvGateway*) override {}
    RWEString getReportDefType() override { return "TestReportDef"; }
    void setResult(CvSaTask* task, CvSaReportResult result) override {
        if (_historical)
            task->setHistoricalReportResult(result);
        else
            task->setValueReportResult(result);
    }
    CvXMLElement* getGatewayQuery() override {
        auto* query = new CvXMLElement(nullptr, "QUERY");
        CvXMLElement* cls = query->appendElement("CLASS");
        for (size_t i = 0; i < expressions().entries(); ++i)
            addDataMember(cls, static_cast<CvSaReportExpression*>(expressions().at(i)));
        return query;
    }

  private:
    bool _historical;
};

// A definition with the given row and one leaf per (field id, name, range).
struct LeafSpec {
    int field;
    const char* name;
    int range;
};
inline CvSaDef* definition(const DefRow& d, std::initializer_list<LeafSpec> leaves = {}) {
    auto* def = new CvSaDef(defRow(d));
    for (const LeafSpec& l : leaves) {
        const std::string field = std::to_string(l.field), range = std::to_string(l.range),
                          task = std::to_string(d.taskId), entity = std::to_string(d.entityId);
        def->addThreshold(new CvSaThreshold(row({task.c_str(), field.c_str(), l.name, entity.c_str(), "Cell", ">",
                                                 "1", "90", "2", "Major", "1", range.c_str(), "0"})));
    }
    return def;
}

// The frames in `bytes` (type byte, three zero bytes, big-endian length, text).
struct Frame {
    int type;
    std::string header;
    std::string text;
};
inline std::vector<Frame> frames(const std::string& bytes) {
    std::vector<Frame> out;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
        const uint32_t length = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
        if (at + 8 + length > bytes.size()) break;
        out.push_back({static_cast<int>(byte(0)), bytes.substr(at, 8), bytes.substr(at + 8, length)});
        at += 8 + length;
    }
    return out;
}

}  // namespace alarmtest
