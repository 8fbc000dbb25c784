// Query definitions of the configuration reports turned into statements, and result rows
// written through their FIELD elements. The input is a separation byte, a newline, a row
// (columns cut at '|'), a newline and a QUERY element's XML text. A Select is returned
// unchanged by the simple builder; the full statement either starts as its form says or
// fails with a clear message (a separation outside -4..+5, an unsafe local id); every
// field writes its line (none when suppressed) and uses exactly one row column unless it is a scenario
// field.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/reportdatamanager.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlqueryinterface.h"
#include "sysutil/loguser.h"
#include "sysutil/nulllog.h"

namespace {

// The scenario a report of the input sees: a fixed separation and tag, names and labels,
// and a local id that no statement may take.
class InputScenario : public HarnexScenarioManager {
  public:
    explicit InputScenario(int separation) : _separation(separation) {}
    int inScenario(int, RWEString) override { return 1; }
    int seriesForCell(int) override { return 0; }
    RWEString instanceName(int) override { return "name"; }
    RWEString instanceLabel(int) override { return "label"; }
    RWEString instanceLocalId(int) override { return "l'1"; }
    RWEString contextUseTag() override { return "C'"; }
    RWEString instanceMapName(int) override { return {}; }
    RWEString instanceMapLabel(int) override { return {}; }
    int separation(RWEString, RWEString) override { return _separation; }
    int getInScenarioInstances(RWEString, RWCollection&) override { return 0; }
    int getInScenarioEntityInstances(RWEString, RWCollection&) override { return 0; }
    PREntityInstance* getEntityInstance(int, RWEString) override { return &_instance; }
    void populateTempScenarioTable(RWEString, RWEString) override {}
    void populateScenarioInstanceTable(RWEString, RWEString) override {}
    void truncateScenarioInstanceTable() override {}
    RWEString getEntityId(RWEString) override { return {}; }

  private:
    int _separation;
    PREntityInstance _instance{"7", "3", "", "", ""};
};

// Never asked: building statements sends nothing.
class NoConnection : public XMLQueryInterface {
  public:
    CvXMLElement* executeQuery(CvXMLElement&) override {
        fuzz::check(false, "a statement builder sent a request");
        return nullptr;
    }
};

class InputReport : public HarnexConfigReport {
  public:
    using HarnexConfigReport::HarnexConfigReport;
    void buildReport() override {}
    void populateSteeringData(HarnexSteeringData&) override {}
    RWEString entityName() override { return "Cell"; }
    int instanceId() override { return 12; }
};

bool startsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384 || size < 1) return 0;
    const int separation = static_cast<int8_t>(data[0]) % 8;
    const auto parts = fuzz::split(fuzz::text(data + 1, size - 1), '\n', 3);
    RWEString error;
    std::unique_ptr<CvXMLElement> definition(
        CvXMLio::elementFromString(RWEString(parts[2].data(), parts[2].size()), &error));
    if (!definition) return 0;
    std::unique_ptr<CvXMLElement> querySet(new CvXMLElement(nullptr, "QUERYSET"));
    querySet->appendElement("QUERY")->setAttribute("Name", "R", 0);

    InputScenario scenario(separation);
    NoConnection connection;
    NullLogUser log;
    ReportDataManager dm(1, "/nonexistent", scenario, &connection);
    dm.setQuerySet(querySet.get());
    InputReport report("R", connection, dm, log);

    const RWEString select = definition->getAttribute("Select");
    const std::string simple = report.queryFromXml(definition.get()).str();
    if (!select.isNull())
        fuzz::check(simple == select.str(), "the simple builder changed a Select");
    else
        fuzz::check(startsWith(simple, "select "), "a simple statement lost its head");

    try {
        const std::string full = report.selectStatementFromXML(definition.get()).str();
        if (select.isNull()) fuzz::check(startsWith(full, "select "), "a full statement lost its head");
    } catch (const CvException& e) {
        const std::string why = e.why();
        fuzz::check(startsWith(why, "Entity separation not supported: ") ||
                        startsWith(why, "Unsafe local id for "),
                    "the full builder failed with another message");
    }

    RWEStringCollection row;
    row.split(RWEString(parts[1].data(), parts[1].size()), RWEStringCollection::noStrip, '|');
    const RWOrdered fields = definition->getNamedElements("FIELDS.FIELD");
    int column = 0;
    for (size_t i = 0; i < fields.entries() && i < 64; ++i) {
        auto* field = static_cast<CvXMLElement*>(fields.at(i));
        const bool scenarioField = field->getAttribute("Source") == "Scenario";
        const RWEString name = field->getAttribute("Name");
        const bool throws = scenarioField && field->getAttribute("Output") != "False" &&
                            name != "Name" && name != "Label";
        std::ostringstream os;
        try {
            const int used = report.outputXML(os, field, row, column, 0, "", "");
            fuzz::check(!throws, "an unknown scenario field was written");
            fuzz::check(used == (scenarioField ? 0 : 1), "a field used another column count");
            const std::string line = os.str();
            if (field->getAttribute("Output") == "False")
                fuzz::check(line.empty(), "a suppressed field was written");
            else
                fuzz::check(!line.empty() && line.back() == '\n', "a field's line is unfinished");
            column += used;
        } catch (const CvException&) {
            fuzz::check(throws, "a field failed that should have been written");
        }
        fuzz::check(report.indexOf(definition.get(), name) <= static_cast<int>(i),
                    "indexOf passed the first field of a name");
    }
    return 0;
}
