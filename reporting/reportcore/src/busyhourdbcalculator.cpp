#include "reportcore/busyhourdbcalculator.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "hubclient/dsconnection.h"
#include "kit/tcollections.h"
#include "kitext/exception.h"
#include "reportcore/dstimeout.h"
#include "reportdefs/datetimescope.h"
#include "sysutil/loguser.h"
#include "sysutil/timeval.h"
#include "trending/reportoptions.h"
#include "kit/leadingnumber.h"

BusyHourDBCalculator::BusyHourDBCalculator(ReportOptions& options, LogUser& log, RWEString id,
                                           DateTimeScope* scope)
    : _options(options), _log(log), _id(std::move(id)), _scope(scope) {}

BusyHourDBCalculator::~BusyHourDBCalculator() = default;

int BusyHourDBCalculator::calculate() {
    try {
        const RWEString slice = _scope ? _scope->description() : RWEString();
        _log.log(("Computing WBH/MBH using DBH for slice: " + slice + "\n").data(), 2);
        Stopwatch watch(1);
        DSConnection connection(_options.fxDataService(),
                                reportcore::dsTimeoutMillis(_options.dsTimeout()), _log, 1);
        const RWEString body = "<PROCEDURE Name='bh_update.GetBHUsingDBH'>"
                               " <ARG Type='INT' Value='" +
                               CvXMLio::makeXMLString(_id) + "'/>" + " </PROCEDURE>";
        // The answer text is read here: the client's runQuery raises an ERROR answer
        // before its message could be logged.
        const RWEString answer =
            connection.runQueryString(DSConnection::dataServerProcedure(body));
        if (answer.isNull()) throw CvException("Null response from DataServer.");
        RWEString error;
        const std::unique_ptr<CvXMLElement> reply(CvXMLio::elementFromString(answer, &error));
        if (!reply) throw CvException("DataServer response error: " + error);
        // The data server's error answer is an ERROR element, on its own or inside the
        // RESPONSE.
        const CvXMLElement* failure =
            reply->getNodeName() == "ERROR" ? reply.get() : reply->getNamedElement("ERROR");
        if (failure) {
            const RWEString message =
                "Failed executing XML/SQL query: " + failure->getAttribute("Message");
            _log.log((message + "\n").data(), 2);
            throw CvException(message);
        }
        int result = 1;
        const RWOrdered args = reply->getNamedElements("DATASET.ARG");
        for (size_t i = 0; i < args.entries(); ++i) {
            const auto* arg = static_cast<const CvXMLElement*>(args.at(i));
            if (arg->getAttribute("Name") == "ReturnValue")
                result = rwLeadingInt(arg->getAttribute("Value").data());
        }
        const RWEString seconds(watch.stop());
        if (result == 0)
            _log.log(("DONE BUSY HOUR DATABASE DETERMINATION \n"
                      "<TIME> BH Update and calculation combined (in DB) took := " +
                      seconds + "s\n")
                         .data(),
                     2);
        else
            _log.log(("<TIME> It took " + seconds +
                      " to determine that the BH calculation could not be done in the DB.\n")
                         .data(),
                     2);
        return result;
    } catch (const CvException& e) {
        _log.log(("Exception caught updating WBH/MBH using DBH: \"" + RWEString(e.why()) +
                  "\". (" + e.context() + ").\n" +
                  "Busy hour will be calculated using the traditional report generator "
                  "processing. \n")
                     .data(),
                 2);
        return 1;
    }
}
