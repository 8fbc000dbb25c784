// DDManager: the one data-dictionary manager of a process. It builds the traffic dictionary
// (the 'R' contexts with system calculations and user-defined counters) and the
// user-defined-report dictionary (the 'U' and 'R' contexts) from the dictionary tables,
// each complete in a new context manager, and publishes it by swapping a counted handle;
// holders of an older handle keep their dictionary. A refresh rebuilds the traffic one.
//
// Builds may run at the same time: each takes a generation number when it starts and
// installs its dictionary only when no later-started build of the same dictionary has
// installed one, so a refresh that read before a change never replaces the dictionary of
// a refresh that read after it. A superseded build answers as a successful one.
//
// Locks: the instance lock (creation only), the handle lock (copying or replacing a
// handle) and the update lock (UDC translation and the dependency table); they never nest
// and readers never wait for a build. Trace: "Trace.All" / "Trace.DDManager", and
// "Trace.DDManagerPDC" for the calculation build. The database login comes from DBSID,
// DBUSER and DBPASSWD; failure messages carry the SQL, never the login.
#pragma once

#include <atomic>
#include <cstdint>

#include "dbext/dbconnectiondef.h"
#include "dicttrans/fielddependancy.h"
#include "dictmodel/contextmanager.h"
#include "kit/sync.h"
#include "kitext/rwestring.h"
#include "plugload/sharedenv.h"

class CvServiceProvider;
class CvXMLElement;

class DDManager : public DDManagerControl {
  public:
    // The process's manager, made on first use and never destroyed.
    static DDManager* instance();

    DDManager(const DDManager&) = delete;
    DDManager& operator=(const DDManager&) = delete;
    ~DDManager() override;

    // Copies of the installed handles; CvException until configure has succeeded.
    PRContextManagerHandle trafficHandle();
    PRContextManagerHandle udrHandle();

    // DDManagerControl
    int refreshUDC(CvServiceProvider* provider) override;
    int refreshDDUpdate(CvServiceProvider* provider) override;
    // Builds both dictionaries once; 1, or a CvException.
    int configure(CvServiceProvider* provider) override;
    int configured() override { return _configured.load(); }

    // The steps of a build.
    int configureTraffic(CvServiceProvider* provider);
    int configureUDR();
    int configureContext(PRContextManager& manager);
    int configureEntity(PRContextManager& manager);
    int configureEntityContext(PRContextManager& manager);
    int configureDictionarySummary(PRContextManager& manager);
    int configureDictionaryTable(PRContextManager& manager);
    int configureEDSDictionaryTable(PRContextManager& manager);
    int configureDictionaryFunction(PRContextManager& manager);
    int configureDataDictionary(PRContextManager& manager);
    int configureEDSDataDictionary(PRContextManager& manager);
    int configureSystemDefinedCalculations(PRContextManager& manager);
    // A new RESPONSE element holding the UDC rows; the caller owns it.
    CvXMLElement* fetchUDC();
    int buildUDC(PRContextManager& manager, CvServiceProvider* provider);
    void updateDependancyTable(PRContextManager& manager);
    // A new SQL request element for the text; the caller owns it.
    CvXMLElement* xmlSelect(const RWEString& sql);
    // "DDManager: " + local time "%Y-%m-%d %H:%M:%S" + ": ".
    RWEString preamble();

    // The select texts, as sent (udr: the UDR dictionary's context-use condition).
    static RWEString contextSQL();
    static RWEString entitySQL();
    static RWEString entityContextSQL();
    static RWEString dictionarySummarySQL();
    static RWEString dictionaryTableSQL(int udr);
    static RWEString edsDictionaryTableSQL(int udr);
    static RWEString dictionaryFunctionSQL(int udr);
    static RWEString dataDictionarySQL(int udr);
    static RWEString edsDataDictionarySQL(int udr);
    static RWEString systemCalculationSQL();
    static RWEString udcSQL();
    static RWEString dependencyCountSQL();

  private:
    DDManager();

    using Reader = int (PRContextManagerXML::*)(CvXMLElement*);
    // One select: run, wrap as RESPONSE, feed to the reader; the reader's answer.
    int selectStep(PRContextManager& manager, const char* function, const RWEString& sql,
                   const char* failureText, Reader reader);
    // The select's answer wrapped in a new RESPONSE element (owned by the caller), or a
    // CvException with the failure text and the SQL; a cancellation point after the fetch
    // when asked.
    CvXMLElement* runSelect(const RWEString& sql, const char* failureText, bool cancellationPoint);
    // Installs the built dictionary unless a later-started build has installed one.
    void install(PRContextManagerHandle& target, std::atomic<std::uint64_t>& installed,
                 std::uint64_t generation, PRContextManager* manager, const char* function,
                 double seconds);
    int refresh(CvServiceProvider* provider, const char* function, const char* failed,
                const char* completed);

    PRContextManagerHandle _trafficHandle;
    PRContextManagerHandle _udrHandle;
    FieldDependancyManager _fieldDependancies;
    DbConnectionDef _connectionDef;
    RWMutexLock _updateMutex;
    // Generations: the last one started and the one installed, per dictionary.
    std::atomic<std::uint64_t> _trafficStarted{0};
    std::atomic<std::uint64_t> _trafficInstalled{0};
    std::atomic<std::uint64_t> _udrStarted{0};
    std::atomic<std::uint64_t> _udrInstalled{0};

    static std::atomic<DDManager*> _instance;
    static RWMutexLock _instanceMutex;
    static RWMutexLock _handleMutex;
    static std::atomic<int> _configured;
};
