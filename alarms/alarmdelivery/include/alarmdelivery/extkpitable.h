// CvSaExtKpiTable: the KPI values of external soft alarms written to saext_kpi_tab, one
// transaction per task, buffered and written in blocks by COPY.
#pragma once

#include <memory>

#include "dbext/dbconnectiondef.h"
#include "kit/db.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvSaSystemVariables;
class CvSaTask;
class LogUser;
class RWEBulkInserter;

class CvSaExtKpiTable {
  public:
    CvSaExtKpiTable(const DbConnectionDef& connection, LogUser* logUser, const CvSaSystemVariables& values);
    CvSaExtKpiTable(const CvSaExtKpiTable&) = delete;
    CvSaExtKpiTable& operator=(const CvSaExtKpiTable&) = delete;
    virtual ~CvSaExtKpiTable();

    void initialize(CvSaTask* task);
    void startTransaction();
    void commit();
    void rollback();
    // Legal: the whole text (blanks aside) a finite number within +-1e126, and, unless
    // values not above zero are stored, at least 1e-130.
    bool isLegalValue(const RWEString& text) const { return isLegalValue(text, _storeLeZero); }
    static bool isLegalValue(const char* text, bool storeLeZero);
    void addData(const RWEString& instanceId, const RWEString& value);
    void connect();
    void flush();
    void flush_internal();
    void deleteRowsFromTable(CvSaTask* task);
    void addDataForQAPerfTest();

    bool testDataEnabled() const { return _testData; }
    void testDataEnabled(bool on) { _testData = on; }
    int blockSize() const { return _blockSize; }
    // Block writes made so far (each one bulk insert).
    int blockWrites() const { return _blockWrites; }
    bool inTransaction() const { return _inTransaction; }
    // Kept for the engine; the table's operations do not use it.
    LogUser* logUser() const { return _logUser; }

  private:
    DbConnectionDef _connectionDef;
    LogUser* _logUser;
    SmartPtr<RWDBConnection> _connection;
    std::unique_ptr<RWEBulkInserter> _inserter;
    RWTime _timeStamp;
    bool _hasTimeStamp = false;
    RWEString _saId;
    RWEString _correlationId;
    bool _inTransaction = false;
    bool _storeLeZero;
    bool _testData;
    int _blockSize;
    int _buffered = 0;
    int _qaStart;
    int _qaStop;
    int _blockWrites = 0;
};
