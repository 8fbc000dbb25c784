// A data server for tests: a loopback listener speaking the data server's framed protocol,
// answering the log-in as the data server does and running every DB query through the
// in-process XML query server on the test's database. A transaction begun by a client whose
// connection then goes is rolled back, as the data server ends a dropped session's. As the
// data server does, a bulk insert splits its rows at the tab unless its request sets a data
// separator of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

class DbConnectionDef;

namespace tvtest {

class DataServerStandIn {
  public:
    // Listens on a free loopback port at once; queries run on the database the definition
    // names. Failures to listen raise std::runtime_error.
    explicit DataServerStandIn(const DbConnectionDef& database);
    ~DataServerStandIn();
    DataServerStandIn(const DataServerStandIn&) = delete;
    DataServerStandIn& operator=(const DataServerStandIn&) = delete;

    int port() const;
    // The client's address form: "<port>@127.0.0.1".
    std::string address() const;

    // From now on every query other than a log-in is answered with an ERROR carrying this
    // message; an empty message runs the queries again.
    void answerError(const std::string& message);
    // From now on a query whose text holds `marker` is answered with an ERROR carrying the
    // message (other queries run); an empty marker ends it.
    void answerErrorTo(const std::string& marker, const std::string& message);

    // From now on a query of that Type (other than a log-in) is answered with `reply` as
    // it stands, still recorded; an empty reply ends it.
    void answerType(const std::string& type, const std::string& reply);
    // Every request text received, in order, log-ins included.
    std::vector<std::string> requests() const;
    // The requests other than log-ins.
    std::vector<std::string> queries() const;
    void clearRequests();

  private:
    struct State;
    std::unique_ptr<State> _state;
};

}  // namespace tvtest
