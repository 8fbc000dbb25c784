// The USER controller of the tests' data server: it answers a client's log-in as the user
// controller does for a known user (the remote connections log in as "system").
#pragma once

#include "hubcore/dataquery.h"
#include "hubcore/querycontroller.h"

namespace ertest {

class LoginQuery : public DataQuery {
  public:
    explicit LoginQuery(const RWEString& type) : DataQuery(type) {}
    int run(DataServerContext&) override {
        data().append("<DONE SessionId=\"1\"/>");
        return 1;
    }
};

class LoginController : public QueryController {
  public:
    LoginController() : QueryController("USER") {}
    DataQuery* newQuery() override { return new LoginQuery(_type); }
};

}  // namespace ertest
