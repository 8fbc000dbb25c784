#include "qiface/transactionquery.h"

#include <memory>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "qiface/xmlqueryinterface.h"
#include "tracelog/asserter.h"
#include "tracelog/trace.h"

namespace {
CvEnvironment traceXMLQuery("CV_TRACE_XMLQUERY");

const char sourceName[] = "TransactionQuery";

// True (after the asserter's report) when the state does not allow the call.
bool refused(bool allowed, const char* message, int line) {
    return CvAsserter(allowed, message, "").handle(sourceName, line);
}
}  // namespace

TransactionQuery::TransactionQuery(XMLQueryInterface& query, int virgin) : query_(query) {
    changeState("begin", BEGUN, virgin);
}

TransactionQuery::~TransactionQuery() {
    if (state_ != BEGUN) return;
    try {
        rollback();
    } catch (CvException& e) {
        e.context("During rollback()");
        CvTraceStatic::output("TransactionQuery::~TransactionQuery()", e.asString().data());
    } catch (...) {
        CvTraceStatic::output("TransactionQuery::~TransactionQuery()",
                              "Unknown exception during rollback.");
    }
}

void TransactionQuery::begin(int virgin) {
    if (refused(state_ == NEW, "Invalid begin state.", __LINE__)) return;
    changeState("begin", BEGUN, virgin);
}

void TransactionQuery::commit() {
    if (refused(state_ == BEGUN, "Invalid commit state.", __LINE__)) return;
    changeState("commit", COMMITTED, 0);
}

void TransactionQuery::rollback() {
    if (refused(state_ == BEGUN, "Invalid rollback state.", __LINE__)) return;
    changeState("rollback", ROLLED_BACK, 0);
}

void TransactionQuery::changeState(const char* action, State newState, int virgin) {
    if (refused(state_ != FAILED, "Invalid state for any operation.", __LINE__)) return;
    CvXMLElement request(nullptr, "QUERY");
    request.setAttribute("Type", "DB", 0);
    if (virgin) {
        CvXMLElement* policy = request.appendElement("SET_VALUE");
        policy->setAttribute("Name", "DB.ConnectionPolicy", 0);
        policy->setAttribute("Value", "virgin", 0);
    }
    request.appendElement("TRANSACTION")->setAttribute("Action", action, 0);
    state_ = FAILED;
    consumeResponse(query_.executeQuery(request));
    state_ = newState;
}

void TransactionQuery::consumeResponse(CvXMLElement* answer) {
    const std::unique_ptr<CvXMLElement> owned(answer);
    if (traceXMLQuery && answer)
        CvTraceStatic::output("TransactionQuery::consumeResponse()",
                              CvXMLio::writeToString(answer).data());
    if (!answer) throw CvException("TransactionQuery() No XML response received from DataServer.");
    if (answer->getNodeName() != "RESPONSE")
        throw CvException(
            "TransactionQuery() Expected \"RESPONSE\" as main element in xml from DataServer.");
}
