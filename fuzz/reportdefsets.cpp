// Report definition datasets: the input as a whole data-server answer into a definition,
// and as each kind of row read directly. Failures must be CvExceptions, and the kind code
// must always follow the kind text.
#include <iostream>
#include <string>

#include "fuzzinput.h"
#include "hubclient/xmlresponse.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "reportdefs/reportdef.h"
#include "sysutil/loguser.h"

namespace {

class QuietLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
};

template <class Read>
void row(const RWEString& text, Read read) {
    CvStringTokenizer values(text, '|', 0, '\x7f');
    try {
        read(values);
    } catch (const CvException&) {
    }
}

void checkKind(const ReportDef& def) {
    fuzz::check(def.kind() == ReportDef::kindFromText(def.reportKind()), "kind does not follow its text");
    fuzz::check(def.strategy() >= 0 && def.strategy() <= 3, "strategy out of range");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    // Every filter row writes a trace line to standard error; the fuzzer's own reports
    // go through stdio and stay visible.
    static const bool quiet = [] {
        std::cerr.rdbuf(nullptr);
        return true;
    }();
    (void)quiet;
    const std::string raw = fuzz::text(data, size);
    const RWEString input(raw.data(), raw.size());
    QuietLog log;

    ReportDef fromAnswer(log, "42");
    try {
        XMLResponse parser(&fromAnswer);
        parser.parse(input, FlatXMLResponse::START);
    } catch (const CvException&) {
    }
    checkKind(fromAnswer);

    ReportDef direct(log, "42");
    row(input, [&](CvTokenizer& v) { direct.addReportDef("42", v); });
    checkKind(direct);
    row(input, [&](CvTokenizer& v) { direct.addReportFieldDef(v); });
    row(input, [&](CvTokenizer& v) { direct.addReportFilterDef(v); });
    row(input, [&](CvTokenizer& v) { direct.addTaskInfo(v); });
    row(input, [&](CvTokenizer& v) { direct.addAttributeData("42", v); });
    row(input, [&](CvTokenizer& v) { direct.addOutputOptions("42", v); });
    fuzz::check(direct.criteriaDepth() >= 0, "negative criteria depth");
    (void)direct.getSortColumn();
    (void)direct.aggregationString();
    return 0;
}
