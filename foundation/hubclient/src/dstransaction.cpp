#include "hubclient/dstransaction.h"

#include <exception>
#include <memory>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "kitext/exception.h"
#include "qiface/transactionquery.h"
#include "tracelog/trace.h"

namespace {
const char beginRequest[] = "<QUERY Type=\"DB\">   <TRANSACTION Action=\"begin\"/> </QUERY>";
const char commitRequest[] = "<QUERY Type=\"DB\">   <TRANSACTION Action=\"commit\"/> </QUERY>";
const char rollbackRequest[] = "<QUERY Type=\"DB\">   <TRANSACTION Action=\"rollback\"/> </QUERY>";
}  // namespace

DSTransaction::DSTransaction(DSConnection& connection)
    : connection_(connection), state_(TransactionQuery::NEW), uncaught_(std::uncaught_exceptions()) {
    begin();
}

DSTransaction::~DSTransaction() {
    try {
        if (state_ == TransactionQuery::BEGUN) {
            if (std::uncaught_exceptions() > uncaught_)
                rollback();
            else
                commit();
        }
    } catch (...) {
        CvTraceStatic::output("DSTransaction::~DSTransaction()",
                              "Unknown exception in destructor.  Ignoring.");
    }
    connection_.removeTransaction(this);
}

void DSTransaction::begin() {
    if (state_ != TransactionQuery::NEW) {
        state_ = TransactionQuery::FAILED;
        return;
    }
    state_ = TransactionQuery::FAILED;
    try {
        consumeResponse(connection_.runQuery(beginRequest));
        state_ = TransactionQuery::BEGUN;
        connection_.addTransaction(this);
    } catch (...) {
        state_ = TransactionQuery::FAILED;
        connection_.removeTransaction(this);
        throw;
    }
}

void DSTransaction::commit() {
    if (state_ == TransactionQuery::BEGUN) {
        state_ = TransactionQuery::FAILED;
        try {
            consumeResponse(connection_.runQuery(commitRequest));
        } catch (...) {
            connection_.removeTransaction(this);
            throw;
        }
        state_ = TransactionQuery::COMMITTED;
    }
    connection_.removeTransaction(this);
}

void DSTransaction::rollback() {
    if (state_ == TransactionQuery::BEGUN) {
        state_ = TransactionQuery::FAILED;
        try {
            if (connection_.ok()) consumeResponse(connection_.runQuery(rollbackRequest));
        } catch (...) {
            connection_.removeTransaction(this);
            throw;
        }
        state_ = TransactionQuery::ROLLED_BACK;
    }
    connection_.removeTransaction(this);
}

void DSTransaction::consumeResponse(CvXMLElement* answer) {
    const std::unique_ptr<CvXMLElement> owned(answer);
    if (!answer)
        throw CvException(
            "DSTransaction::DSTransaction(). No XML response received from DataServer.");
    if (answer->getNodeName() != "RESPONSE")
        throw CvException(
            "DSTransaction::DSTransaction(). Expected \"RESPONSE\" as main element in xml from "
            "DataServer.");
}
