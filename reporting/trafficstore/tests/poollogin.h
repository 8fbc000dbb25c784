// The process's pool log-in for a database test: the test server's access module, and the
// password as the password script would give it (the cluster's when it has one; any text
// opens a trusted socket). The earlier password state comes back when it is destroyed.
#pragma once

#include "kitext/rwestring.h"
#include "sysutil/passwordcollector.h"
#include "testing/database.h"
#include "testing/dblogin.h"

namespace tvtest {

class PoolLogin {
  public:
    explicit PoolLogin(const char* fallback)
        : _wasCollected(PasswordCollector::init_.load()), _wasCached(PasswordCollector::_cachedPassword_) {
        useTestServer();
        const RWEString own = envText("DBPASSWD");
        password = own.isNull() ? RWEString(fallback) : own;
        PasswordCollector::_cachedPassword_ = password;
        PasswordCollector::init_ = true;
    }
    PoolLogin(const PoolLogin&) = delete;
    PoolLogin& operator=(const PoolLogin&) = delete;
    ~PoolLogin() {
        PasswordCollector::_cachedPassword_ = _wasCached;
        PasswordCollector::init_ = _wasCollected;
    }

    RWEString password;

  private:
    bool _wasCollected;
    RWEString _wasCached;
};

}  // namespace tvtest
