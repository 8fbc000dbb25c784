// Queue agents: one stored procedure of one connection, run as often as asked inside the
// caller's transaction, its results handed to subclasses. QueueAgentNoParam calls the
// procedure without looking its parameters up; DBMSOutputAgent drains a procedure shaped
// like DBMS_OUTPUT.GET_LINE.
#pragma once
#include "kit/db.h"
#include "kitext/rwestring.h"

class QueueAgent {
  public:
    // Copies the handles; nothing touches the database yet.
    QueueAgent(const RWDBDatabase& database, const RWDBConnection& connection,
               const RWEString& procedureName);
    QueueAgent(const QueueAgent&) = delete;
    QueueAgent& operator=(const QueueAgent&) = delete;
    virtual ~QueueAgent();

    // Binds or refreshes the parameters before each execution.
    virtual void prepareParameters(RWDBStoredProc& proc);
    // Consumes the result of an execution.
    virtual void processResult(RWDBResult& result);
    // Sets up the stored procedure; execute calls it until it once succeeds.
    virtual void initialize();

    // Runs the procedure once. A CvException gets the context line
    // "executing Oracle stored proc: <name>" and the trace field "QueueAgent::execute".
    void execute();

    const RWEString& procedureName() const { return _procedureName; }
    bool initialized() const { return _initialized; }

  protected:
    RWEString _procedureName;
    bool _initialized = false;
    bool _noParamLookup = false;
    RWDBDatabase _database;
    RWDBConnection _connection;
    RWDBStoredProc _proc;
    RWDBSchema _params;
};

class QueueAgentNoParam : public QueueAgent {
  public:
    QueueAgentNoParam(const RWDBDatabase& database, const RWDBConnection& connection,
                      const RWEString& procedureName);
};

class DBMSOutputAgent : public QueueAgent {
  public:
    DBMSOutputAgent(const RWDBDatabase& database, const RWDBConnection& connection,
                    const RWEString& procedureName);
    // Binds the line and the status as output parameters, by reference.
    void prepareParameters(RWDBStoredProc& proc) override;
    // Every line the procedure gives until its status is not 0, each followed by "\n".
    RWEString process();

  private:
    int _status = 0;
    RWCString _line;
    bool _bound = false;
};
