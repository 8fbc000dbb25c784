// The trend generator of one report run: makes the least-squares lines of one trending
// function use available in the run's cache, from stored results or from a nested
// internal report run by the report engine.
#pragma once

#include <functional>
#include <memory>

#include "dbext/dbconnectiondef.h"
#include "kitext/rwestring.h"
#include "trending/lrdata.h"

class CvExpFunctionFingerprint;
class CvStatusProvider;
class DateTimeScope;
class LogUser;
class LRDataManager;
class LRDBConnection;
class ReportDef;
class ReportOptions;

// The report engine's nested run: makes an engine over the options, status provider,
// calculator, shared cache and database, and runs the internal definition (which it now
// owns) for the fingerprint. The report engine's library registers it when it loads.
using LRReportEngineMaker =
    std::function<int(LogUser& logUser, ReportOptions& options, CvStatusProvider* statusProvider,
                      LRData::LRDataCalculator calculator, LRDataManager* cache, const DbConnectionDef& database,
                      std::unique_ptr<ReportDef> definition, CvExpFunctionFingerprint* fingerprint)>;

class LRGenerator {
  public:
    // Nothing is owned but the copy of dbDef.
    LRGenerator(LogUser& logUser, LRDBConnection* dbConnection, LRDataManager* dataManager, DateTimeScope* scope,
                const RWEString& reportId, const RWEString& contextId, ReportDef* reportDef,
                CvStatusProvider* statusProvider, const DbConnectionDef& dbDef);
    ~LRGenerator();
    LRGenerator(const LRGenerator&) = delete;
    LRGenerator& operator=(const LRGenerator&) = delete;

    // 1 when fp's lines were read from the stored results, or computed and stored; 0 when
    // they were computed but the busy-hour data of the report date is missing (nothing
    // is stored then).
    int runRawLRReport(CvExpFunctionFingerprint* fp, LRData::LRDataCalculator calculator);
    // Builds the internal definition and runs it through the registered engine maker; 1
    // or a CvException.
    int runRawLRReportP(CvExpFunctionFingerprint* fp, LRData::LRDataCalculator calculator);

    // Installs the process-wide maker (an empty one removes it); answers the one replaced.
    static LRReportEngineMaker registerEngineMaker(LRReportEngineMaker maker);

    // The most days of regression a fingerprint may ask for.
    static const int maxDaysRegression;

  private:
    LogUser* _logUser;
    LRDBConnection* _dbConnection;
    LRDataManager* _dataManager;
    DateTimeScope* _scope;
    ReportDef* _reportDef;
    CvStatusProvider* _statusProvider;
    RWEString _contextId;
    RWEString _reportId;
    DbConnectionDef _dbDef;
};
