// Data-server transactions against the stand-in data server.
#include "hubclient/dstransaction.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "hubclient/dsconnection.h"
#include "hubtest.h"
#include "kitext/exception.h"
#include "qiface/transactionquery.h"
#include "testing/logsink.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

using hubtest::FakeDataServer;
using tvtest::messageOf;
using tvtest::SinkCapture;

const std::string login = "<QUERY Type=\"USER\"> <LOGIN Name=\"system\"/></QUERY>";
std::string request(const char* action) {
    return std::string("<QUERY Type=\"DB\">   <TRANSACTION Action=\"") + action + "\"/> </QUERY>";
}

TEST(DSTransaction, BeginCommitRollbackAndTheRulesOfOneOpenTransaction) {
    FakeDataServer server("record");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    DSConnection ds(server.address(), 10000, log, 1);

    try {
        DSTransaction t(ds);
        EXPECT_EQ(t.state(), TransactionQuery::BEGUN);
        EXPECT_EQ(messageOf([&] { DSTransaction nested(ds); }),
                  "DSConnection::addTransaction(...): Nested transactions not yet supported.");
        EXPECT_EQ(messageOf([&] { ds.reconnect(); }),
                  "DSConnection::reconnect(). 1 or more Transactions are still open");
        EXPECT_TRUE(ds.ok());
        throw std::runtime_error("leaving the block");  // the destructor rolls back
    } catch (const std::runtime_error&) {
    }
    {
        DSTransaction t(ds);
        t.commit();
        t.commit();  // nothing more is sent, now or by the destructor
        EXPECT_EQ(t.state(), TransactionQuery::COMMITTED);
    }
    {
        DSTransaction t(ds);
        t.begin();  // already begun: nothing sent, and the destructor commits nothing
        EXPECT_EQ(t.state(), TransactionQuery::FAILED);
    }
    {
        DSTransaction t(ds);
        ds.clearConnection();
        t.rollback();  // nothing can be sent, and it still ends rolled back
        EXPECT_EQ(t.state(), TransactionQuery::ROLLED_BACK);
    }
    ds.reconnect();  // allowed again: nothing is open
    ds.send("<QUIT/>");
    ds.clearConnection();

    std::vector<std::string> queries;
    EXPECT_TRUE(server.finish(&queries)) << server.report();
    EXPECT_EQ(queries,
              (std::vector<std::string>{login, request("begin"), request("begin"),
                                        request("rollback"), request("begin"), request("commit"),
                                        request("begin"), request("begin"), login, "<QUIT/>"}));
}

// Left open: committed when its scope ends normally, rolled back when an exception thrown
// after it was made passes; one made while an exception is already passing (in a handler or
// a destructor) commits when it ends normally there.
TEST(DSTransaction, AnOpenTransactionLeftByAnExceptionIsRolledBackNeverCommitted) {
    FakeDataServer server("record");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    DSConnection ds(server.address(), 10000, log, 1);
    struct Case {
        const char* what;
        bool throws;
        const char* ending;
    };
    const Case cases[] = {
        {"normal end", false, "commit"},
        {"CvException", true, "rollback"},
        {"normal end again", false, "commit"},
    };
    std::vector<std::string> expected{login};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            DSTransaction t(ds);
            if (c.throws) throw CvException("failed inside");
        } catch (const CvException&) {
        }
        expected.push_back(request("begin"));
        expected.push_back(request(c.ending));
    }
    // Made inside a handler, while the caught exception is still alive: it ends normally.
    try {
        throw std::runtime_error("first");
    } catch (const std::runtime_error&) {
        DSTransaction t(ds);
    }
    expected.push_back(request("begin"));
    expected.push_back(request("commit"));
    // Made in a destructor that runs during unwinding: it ends normally inside it.
    struct CommitsOnTheWayOut {
        DSConnection& ds;
        ~CommitsOnTheWayOut() { DSTransaction t(ds); }
    };
    try {
        CommitsOnTheWayOut guard{ds};
        throw std::runtime_error("second");
    } catch (const std::runtime_error&) {
    }
    expected.push_back(request("begin"));
    expected.push_back(request("commit"));
    ds.send("<QUIT/>");
    ds.clearConnection();
    expected.push_back("<QUIT/>");

    std::vector<std::string> queries;
    EXPECT_TRUE(server.finish(&queries)) << server.report();
    EXPECT_EQ(queries, expected);
}

TEST(DSTransaction, AConnectionLostInsideATransactionIsNotReplacedForTheCommit) {
    FakeDataServer server("error_in_transaction");
    ASSERT_TRUE(server.started());
    SinkCapture log;
    DSConnection ds(server.address(), 10000, log, 1);
    {
        DSTransaction t(ds);
        EXPECT_EQ(messageOf([&] { delete ds.runQuery("<QUERY Type=\"DB\"><SQL/></QUERY>"); }),
                  "ORA-00001: unique constraint violated");
        EXPECT_FALSE(ds.ok());
        const std::string refused = messageOf([&] { t.commit(); });
        EXPECT_EQ(refused.rfind("DSConnection::connectToDataServer(). The connection to "
                                "DataServer " +
                                    server.address() + " was lost while a transaction is open",
                                0),
                  0u)
            << refused;
        EXPECT_EQ(t.state(), TransactionQuery::FAILED);
    }
    // With the transaction gone the next query may open a new session.
    ds.send("<QUIT/>");
    ds.clearConnection();
    EXPECT_TRUE(server.finish()) << server.report();
}

}  // namespace
