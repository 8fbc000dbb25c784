// Replies to a constraint check read by ConstraintChecker: any reply text either gives a
// result or fails with a CvException; an ERROR reply always fails, and a reply without a
// "ReturnValue" argument under a DATASET gives 1.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "fuzzinput.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "qsxstudy/constraintchecker.h"

namespace {

class Reply : public XMLQueryInterface {
  public:
    explicit Reply(const RWEString& text) : _text(text) {}
    CvXMLElement* executeQuery(CvXMLElement&) override { return CvXMLio::elementFromString(_text); }

  private:
    RWEString _text;
};

bool hasReturnValue(const CvXMLElement& reply) {
    const RWOrdered args = reply.getNamedElements("DATASET.ARG");
    for (size_t i = 0; i < args.entries(); ++i)
        if (static_cast<const CvXMLElement*>(args.at(i))->getAttribute("Name") == "ReturnValue") return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string raw = fuzz::text(data, size);
    const RWEString text(raw.data(), raw.size());
    const std::unique_ptr<CvXMLElement> parsed(CvXMLio::elementFromString(text));
    // The checker writes its failure lines on standard output.
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    Reply reply(text);
    bool failed = false;
    int result = 0;
    try {
        result = ConstraintChecker(&reply, 5, "v", "qsx.RFCT_Bandwidth").check();
    } catch (const CvException&) {
        failed = true;
    }
    std::cout.rdbuf(saved);
    if (!parsed) {
        fuzz::check(failed, "an unreadable reply gave a result");
    } else if (parsed->getNodeName() == "ERROR") {
        fuzz::check(failed, "an ERROR reply gave a result");
    } else {
        fuzz::check(!failed, "a readable reply failed");
        if (!hasReturnValue(*parsed)) fuzz::check(result == 1, "no ReturnValue but not 1");
    }
    return 0;
}
