// DSTransaction: a database transaction that the data server holds open between the
// requests of one connection. It begins when it is made, registers with the connection
// while it is open. A transaction still open when it is destroyed is committed, unless an
// exception thrown after it was made is passing: then it is rolled back, so that work cut
// short by a failure never commits.
#pragma once

#include "kit/collectable.h"

class CvXMLElement;
class DSConnection;

class DSTransaction : public RWCollectable {
  public:
    // Sends the begin request; failures pass out.
    explicit DSTransaction(DSConnection& connection);
    DSTransaction(const DSTransaction&) = delete;
    DSTransaction& operator=(const DSTransaction&) = delete;
    // Commits a begun transaction, or rolls it back while an exception passes; failures
    // are traced, never raised.
    ~DSTransaction() override;

    // Only from the new state; in any other state it sends nothing and fails the
    // transaction.
    void begin();
    // Only a begun transaction sends anything; every call unregisters it.
    void commit();
    // Sends nothing when the connection is no longer usable, and still ends rolled back.
    void rollback();
    // A TransactionQuery::State value.
    int state() const { return state_; }

    // Checks and destroys an answer.
    void consumeResponse(CvXMLElement* answer);

  private:
    DSConnection& connection_;
    int state_;
    // The exceptions in flight when it was made: more at destruction means unwinding.
    int uncaught_;
};
