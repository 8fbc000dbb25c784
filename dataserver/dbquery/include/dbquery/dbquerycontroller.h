// The database query controllers: one per configuration entry whose name begins with
// "DB" (DB.MAIN ...), serving the requests whose Type is that name (any case) with one
// OracleQuery each on the client's own connection.
//
//   (DB.MAIN (DATABASE sid) (USER name) (PASSWORD ******))
//
// DATABASE, USER and PASSWORD are built from their values and STRING, PARAMETER (with
// FORMAT) and FILE items. The connection definition is set only when all three are
// non-empty; the password it connects with is the password collector's: the PASSWORD
// text is built only to see that one is given, and never kept, traced or logged.
//
// The controller makes sure "<name>.QueryNoCache" (default "YES": database answers are
// not cached unless configured) and "<name>.DateTimeFormat" ("%Y/%m/%d %H:%M:%S") exist,
// never registers for events, and opens one pooled connection at init so that the first
// connection is made at start-up ("Initial Oracle Connection (" ... ") failed - " on
// standard output when it cannot, and start-up goes on).
//
// Trace switches: "Trace.All", "Trace.QueryController" and "Trace.DbBaseQueryController"
// or "Trace.OracleQueryController".
#pragma once

#include <memory>
#include <mutex>

#include "dbext/dbconnectiondef.h"
#include "hubcore/querycontroller.h"
#include "kitext/rwestring.h"
#include "statusinfo/informersources.h"

class DbQueryInformer;
class FormFileEntry;
class QueryControllerManager;

class DbBaseQueryController : public QueryController, public DbControllerSource {
  public:
    DbBaseQueryController(FormFileEntry& entry, const RWEString& name);
    ~DbBaseQueryController() override;

    const DbConnectionDef& connectionDef() const { return _definition; }
    RWEString getDatabase() const override;
    RWEString getUser() const override;
    RWEString getName() const override;

    // The controller's informer (DbInstance and DbUser after the common members), made
    // once, on the first call from whichever thread; the controller owns it.
    ConfigInformer* getInformer() override;
    void initializeConfig() override;
    // Never registers for events, whatever `registerEvents` says.
    void init(bool registerEvents) override;
    // A new syntax entry of the controller's configuration entry, named after it; the
    // caller owns it.
    virtual FormFileEntry* baseSyntaxElem();

  private:
    DbConnectionDef _definition;
    std::once_flag _informerOnce;
    std::unique_ptr<DbQueryInformer> _informer;
};

class OracleQueryController : public DbBaseQueryController {
  public:
    explicit OracleQueryController(FormFileEntry& entry);

    // Appends a new syntax entry as the last child of `syntax`.
    void contributeSyntax(FormFileEntry& syntax) override;
    // A new OracleQuery on a copy of the definition; null when making it failed.
    DataQuery* newQuery() override;
};

// One OracleQueryController per top-level entry of the configuration whose whole name
// matches "DB.*" (every name beginning with "DB"), in file order, handed to the manager;
// the number added.
int addDatabaseControllers(FormFileEntry& configuration, QueryControllerManager& manager);
