// Query sets (the parsed query definition file) looked up by the report data manager, and
// names from loaded configuration put into steering data. The input is a name, a newline
// and the query set's XML text. A lookup either fails with the "not defined" message or
// answers the first QUERY child of exactly that Name; the steering file keeps its 58
// lines whatever the value holds.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "cfgauditbase/reportdatamanager.h"
#include "cfgauditbase/steeringdata.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "noscenario.h"
#include "kitext/exception.h"

namespace {

// The first QUERY child of that Name, found over the children by position.
const CvXMLElement* expected(const CvXMLElement& root, const RWEString& name) {
    for (int i = 0; i < root.getChildCount(); ++i) {
        const CvXMLNode* n = root.getChildNode(i);
        if (n->getNodeType() != CvXMLNode::ELEMENT_NODE) continue;
        const auto* e = static_cast<const CvXMLElement*>(n);
        if (e->getNodeName() == "QUERY" && e->getAttribute("Name") == name) return e;
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    const auto parts = fuzz::split(fuzz::text(data, size), '\n', 2);
    const RWEString name(parts[0].data(), parts[0].size());

    HarnexSteeringData steering;
    steering.CRSaveSheetFile(name);
    std::ostringstream os;
    steering.write(os);
    size_t lines = 0;
    for (char c : os.str()) lines += c == '\n';
    fuzz::check(lines == 58, "a value added or lost steering lines");
    fuzz::check(os.str().rfind("RunMacro\t\n", 0) == 0, "the first steering line changed");

    RWEString error;
    std::unique_ptr<CvXMLElement> root(
        CvXMLio::elementFromString(RWEString(parts[1].data(), parts[1].size()), &error));
    if (!root) return 0;
    NoScenario scenario;
    ReportDataManager dm(1, "/nonexistent", scenario, nullptr);
    dm.setQuerySet(root.get());
    const CvXMLElement* want = expected(*root, name);
    const CvXMLElement* got = nullptr;
    try {
        got = dm.query(name);
    } catch (const CvException& e) {
        // The message is a C string: a NUL in the name ends it there.
        fuzz::check(std::string(e.why()) ==
                        fuzz::cstr("Query not defined in XML query set: " + name.str()),
                    "lookup failed with another message");
    }
    fuzz::check(got == want, "lookup answered another element");
    return 0;
}
