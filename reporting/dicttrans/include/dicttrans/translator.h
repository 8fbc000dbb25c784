// Translator: compiles the user-defined counters (UDCs) of one build of the traffic
// dictionary. It reads the UDC rows, compiles each formula against its entity in passes
// until a pass makes no progress (so a UDC may use one listed after it), records status,
// rewritten formula or message, complexity and emitted aggregator, registers every UDC as
// a user calculation, and with the write permission writes the changed results to
// cvd_udc_def and cvd_field_def and the UDC half of the field dependencies.
//
// While it lives it is the UdcTranslator of the formula nodes and keeps TAvg and TStddev in
// the function table. Those prototypes reach the live translator through a process-wide
// slot (the dictionary manager's update lock keeps one translator at a time), so a
// prototype left in the table never calls a destroyed translator.
//
// Trace: CV_TRANSLATOR_TRACE (a level) and the parameters
// "Trace.All" / "Trace.Translator".
#pragma once

#include "dbext/dbconnectiondef.h"
#include "dicttrans/udctranslator.h"
#include "reportfn/reportfunctionaccess.h"

class CvExpConverterFunctionNode;
class CvExpression;
class CvXMLElement;
class FieldDependancyManager;
class PRContext;
class PRContextManager;
class PREntityContext;
class ReportFieldDef;
class RWOrdered;
class UDCEntry;

class Translator : public UdcTranslator, public NoReportFunctionAccess {
  public:
    Translator(PRContextManager* manager, FieldDependancyManager& dependencies);
    Translator(const Translator&) = delete;
    Translator& operator=(const Translator&) = delete;
    // Never throws: a failed deregistration is written and the other name still removed.
    ~Translator() override;

    // 1 when the dictionary context "R" was found; 0 without a manager or context.
    int translate(CvXMLElement* data, int write);

    // UdcTranslator
    RWEString translateField(const RWEString& collection, const RWEString& entity,
                             const RWEString& field) override;
    int isSimplePegCout(const RWEString& entity, const RWEString& field, RWEString& error) override;
    int createAggregatedFieldName(const RWEString& entity, const RWEString& field, RWEString& name,
                                  const RWEString& function, RWEString& error) override;
    RWEString emitsAggregator(const RWEString& entity, const RWEString& field) override;

    PREntityContext* entityContext(const RWEString& entityId) const;
    PREntityContext* entityContextFromName(const RWEString& entityName) const;
    RWEString getEntityId(const RWEString& entityName) const;
    RWEString fieldExpression(PREntityContext* from, ReportFieldDef& field, int flag);
    // The answer of a procedure request (the caller owns it), possibly null.
    CvXMLElement* executeProc(CvXMLElement& request);

    // The steps of translate.
    int loadUserCalcs(CvXMLElement* data, RWOrdered& entries);
    void processUdcs(RWOrdered& entries);
    int processUdcEntry(UDCEntry* entry);
    void calcEmitsAggregator(UDCEntry* entry, CvExpression& expression);
    int addUdcToPdcTable(UDCEntry* entry);
    void updateDatabaseUDCs(RWOrdered& entries);
    void updateDatabaseDependencies(RWOrdered& entries, int write);
    // Removes TAvg and TStddev; a failure is written, never raised. Answers the failures.
    int deRegisterFunctions();

    const DbConnectionDef& database() const { return _database; }

    // A UDC whose compiled formula, with every calculation and counter it uses expanded,
    // has more nodes than this is refused with a message naming it.
    static constexpr size_t defaultExpansionLimit = 100000;
    void expansionLimit(size_t nodes) { _expansionLimit = nodes; }
    size_t expansionLimit() const { return _expansionLimit; }

    // Report functions: no report runs here; the projections, limits and trends read 0.
    DoubleValue projectTime(int, const RWTime&, CvExpFunctionFingerprint&, double, int) override {
        return DoubleValue(0.0);
    }
    DoubleValue getLimit(int, CvExpFunctionGetLimitsFingerprint&) override { return DoubleValue(0.0); }
    DoubleValue trend(int, const RWTime&, CvExpFunctionFingerprint&, int) override {
        return DoubleValue(0.0);
    }

  private:
    PRContextManager* _contextManager;
    PRContext* _context = nullptr;
    RWEString _contextId;
    RWEString _contextUse;
    FieldDependancyManager& _dependencies;
    DbConnectionDef _database;
    CvExpConverterFunctionNode* _averageFunction = nullptr;
    CvExpConverterFunctionNode* _deviationFunction = nullptr;
    UDCEntry* _currentUdc = nullptr;
    // The write permission of the current translate: without it nothing is written.
    int _write = 0;
    size_t _expansionLimit = defaultExpansionLimit;
};
