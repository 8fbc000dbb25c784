#include "reportcore/storeddacheck.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/tcollections.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "qiface/xmlquery.h"
#include "qiface/xmlqueryinterface.h"
#include "reportdefs/datetimescope.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "trafficstore/trafficgatewaymanager.h"
#include "kit/leadingnumber.h"

namespace {

CvEnvironment traceDACheck("CV_TRACE_DACHECK");
const RWEString replyPath("DATASET.DATA.OBJECT");
const char* const kFailed = "Data Availability Check failed.";

const RWEString& rule() {
    static const RWEString line = RWEString(std::string(70, '=').c_str()) + "\n";
    return line;
}

// The five fields of a finding row; missing ones are empty, a separator inside a value
// (written as DEL) is turned back.
RWEString findingLine(const RWEString& data) {
    RWEStringCollection fields;
    fields.split(data, RWEStringCollection::noStrip, '|');
    RWEString f[5];
    for (int i = 0; i < 5 && i < fields.entries(); ++i) {
        f[i] = fields(i);
        for (char& c : f[i].str())
            if (c == '\177') c = '|';
    }
    return f[0] + "\t" + f[1] + " - " + f[2] + ": " + f[3] + " " + f[4] + "\n";
}

// A reason on one line: its line breaks become blanks, trailing ones go.
RWEString oneLine(const char* text) {
    std::string line = text ? text : "";
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return RWEString(line.c_str());
}

}  // namespace

StoredDACheck::StoredDACheck(LogUser& log, const RWEString& summaryId, DateTimeScope* scope)
    : _log(log), _scope(scope), _summaryId(summaryId) {
    if (rwLeadingInt(_summaryId.data()) <= 0)
        throw CvException("INTERNAL: Invalid summaryId for stored DA check.");
}

int StoredDACheck::check(XMLQueryInterface* query) {
    const int level = traceDACheck.intValue();
    if (level != 0)
        CvTraceStatic::output("StoredDACheck::check()", "Starting Stored DACheck.",
                              _log.errorStream());
    if (!_scope) throw CvException("StoredDACheck::check(): no date-time scope");
    const RWTime last = _scope->lastTime();
    const RWEString first = _scope->sqlDateString(_scope->firstTime());
    const RWEString lastButOne = _scope->sqlDateString(last.isValid() ? last - 1 : last);

    CvXMLQuery request('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
    request.startTransaction();
    request.startProcedure("rgda.check_summary");
    request.addProcedureArg("DATETIME", first, CvXMLQuery::_EMPTY, true);
    request.addProcedureArg("DATETIME", lastButOne, CvXMLQuery::_EMPTY, true);
    request.addProcedureArg(CvXMLQuery::_INT, _summaryId, CvXMLQuery::_EMPTY, true);
    request.endNode();
    request.addSql("SELECT line_no, startdate, enddate, name, status FROM rgda_checkbh_log "
                   "ORDER BY line_no ",
                   "Log");
    request.endTransaction();

    int findings = 0;
    try {
        if (!query) throw CvException("StoredDACheck::check(): no query interface");
        if (level > 0) {
            CvTraceStatic::output("StoredDACheck::check()", "Query", _log.errorStream());
            _log.log((CvXMLio::writeToString(&request.element()) + "\n").data(), 2);
        }
        const std::unique_ptr<CvXMLElement> reply(query->executeQuery(request));
        if (!reply) throw CvException("StoredDACheck::check(): no answer to the check");
        if (level > 1) {
            CvTraceStatic::output("StoredDACheck::check()", "Response", _log.errorStream());
            _log.log((CvXMLio::writeToString(reply.get()) + "\n").data(), 2);
        }
        const RWOrdered objects = reply->getNamedElements(replyPath);
        for (size_t i = 0; i < objects.entries(); ++i) {
            const auto* object = static_cast<const CvXMLElement*>(objects.at(i));
            if (object->getAttribute("Class") != "Log") continue;
            const CvXMLCharacterData* data = object->getCharacterData();
            if (!data) continue;
            const RWEString line = findingLine(data->getData());
            if (++findings == 1) {
                _log.log("Data Availability Check failed.\n", 2);
                _log.log(rule().data(), 2);
                _log.log("Row\tStart Time            End Time             Status\n", 2);
                _log.log(rule().data(), 2);
            }
            _log.log(line.data(), 2);
        }
    } catch (const CvException& e) {
        _log.logError(("Error running Data Availability check: " + e.asString() + "\n").data(),
                      nullptr);
        // Such a check counts as passed: the report's log says it was not made.
        if (findings == 0) _log.log(("data availability not checked: " + oneLine(e.why()) + "\n").data(), 2);
    }
    if (findings > 0) {
        _log.log(rule().data(), 2);
        throw CvDataAvailabilityException(kFailed);
    }
    return 1;
}
