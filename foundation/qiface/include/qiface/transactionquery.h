// TransactionQuery: a database transaction driven through any XMLQueryInterface. It
// begins when it is made (optionally on a fresh database connection), and a transaction
// still open when it is destroyed is rolled back.
#pragma once

class CvXMLElement;
class XMLQueryInterface;

class TransactionQuery {
  public:
    // The transaction states, shared with the data-server transaction.
    enum State { NEW = 0, BEGUN = 1, ROLLED_BACK = 2, COMMITTED = 3, FAILED = 4 };

    // Sends the begin request; with `virgin` non-zero it asks for a fresh connection.
    // Failures pass out.
    TransactionQuery(XMLQueryInterface& query, int virgin);
    TransactionQuery(const TransactionQuery&) = delete;
    TransactionQuery& operator=(const TransactionQuery&) = delete;
    // Rolls back a begun transaction; failures are traced, never raised.
    ~TransactionQuery();

    // Each requires the state it works from (new, begun, begun); a call in another state
    // is an internal error.
    void begin(int virgin);
    void commit();
    void rollback();
    State state() const { return state_; }

  protected:
    // Sends one TRANSACTION request and moves to `newState`; the state is failed while
    // the request is in flight and stays so when it fails.
    void changeState(const char* action, State newState, int virgin);
    // Checks and destroys an answer.
    void consumeResponse(CvXMLElement* answer);

  private:
    State state_ = NEW;
    XMLQueryInterface& query_;
};
