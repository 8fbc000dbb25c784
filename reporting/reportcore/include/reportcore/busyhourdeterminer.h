// The row walk of a busy-hour search: BHEvaluationDriver evaluates the instance id, the time
// stamp, a validity expression and the busy-hour expression for every row of a package and
// hands each row to its determiners; a BusyHourDeterminer turns a row into a busy-hour
// record (BHData) for its builder, or a broken period for an invalid row; BHInstanceBuilder
// feeds the records to a BHInstanceManager. getBusyHourStride: the days read per slice.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "formula/value.h"
#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "predict/bhbuilder.h"
#include "predict/bhdata.h"
#include "reportdefs/busyhourdeterminerdef.h"

class BasicEvaluationContext;
class BHInstanceManager;
class CvExpression;
class CvGateway;
class FilterableCollection;
class TimeTruncator;

// Forwards every record to a manager it does not own.
class BHInstanceBuilder : public BHBuilder {
  public:
    explicit BHInstanceBuilder(BHInstanceManager* manager) : _manager(manager) {}
    ~BHInstanceBuilder() override;
    void accumulate(const BHData& data) override;
    RWEString brokenEntityId() override;
    void brokenPeriod(const RWEString& instanceId, const RWTime& period) override;
    void dump(std::ostream& out) override;
    BHInstanceManager* manager() const { return _manager; }

  private:
    BHInstanceManager* _manager;
};

// The record of the row a driver is walking, made once per row and shared by the driver's
// determiners: each sets its own period and hands the same record to its builder (or its
// parts to an instance manager). A determiner uses it only for that row (the same instance
// id, time and value object).
struct BHRowRecord {
    int instanceId = 0;
    const CvValue* value = nullptr;
    bool valueIsNull = true;
    // The record's id text is written for a row only when a determiner needs the record
    // whole (a manager meeting the row's record next is handed the parts alone).
    bool textWritten = false;
    BHData record{RWEString(), RWEString(), RWTime(0UL), RWTime(0UL), 0.0, 0.0};

    // The record with instanceId's decimal text as its id.
    BHData& whole();
};

class BusyHourDeterminer : public RWCollectable {
  public:
    // The truncator and the builder are not owned.
    BusyHourDeterminer(BusyHourDeterminerDef def, TimeTruncator* truncator, BHBuilder* builder);
    ~BusyHourDeterminer() override;

    // 1 when a record went to the builder. An invalid row (valid 0) reports a broken period
    // when the builder has a broken entity; a null value is skipped.
    virtual int process(int instanceId, const RWTime& time, const CvValue& value, int valid);
    virtual RWTime truncateTime(const RWTime& time);
    void accumulate(const BHData& data);
    void dump(std::ostream& out);
    const BusyHourDeterminerDef& def() const { return _def; }

  private:
    friend class BHEvaluationDriver;
    // The row being walked by a driver's goFigure; null outside it.
    BHRowRecord* sharedRow(int instanceId, const RWTime& time, const CvValue& value) const;

    // The record to the builder; to its manager directly when the builder is a plain
    // BHInstanceBuilder (the same call, one dispatch fewer per row).
    void record(const BHData& data);
    // process() for a time other than the last row's: its period found or worked out.
    void periodOf(const RWTime& time);
    // process() for all but a valid shared row of a plain instance builder.
    int processOther(int instanceId, const RWTime& time, const CvValue& value, int valid, BHRowRecord* row);

    BusyHourDeterminerDef _def;
    TimeTruncator* _truncator;
    BHBuilder* _builder;
    BHInstanceManager* _manager = nullptr;
    BHRowRecord* _row = nullptr;
    // The last row time and its period (truncateTime is asked again for another time).
    RWTime _lastTime{0UL};
    RWTime _lastPeriod{0UL};
    bool _lastKnown = false;
    // The periods of the row times seen (seconds to period): a package sorted by instance
    // and time brings each time again for every instance, and a truncation converts the
    // local time through the C library (a look at the zone file each time).
    std::unordered_map<unsigned long, RWTime> _periods;
};

// The key expressions of a busy-hour walk: "instance_id", "TimeAndElement.tstamp" and the
// validity text, compiled by createKeyExpressions.
class BHExpressions {
  public:
    explicit BHExpressions(const RWEString& validityText);
    BHExpressions(const BHExpressions&) = delete;
    BHExpressions& operator=(const BHExpressions&) = delete;
    virtual ~BHExpressions();

    // CvException "BHEvaluationDriver::createKeyExpressions failed: ..." naming the first
    // expression that does not compile.
    virtual void createKeyExpressions(FilterableCollection* package);

    const RWEString& validityText() const { return _validityText; }

  protected:
    RWEString _validityText;
    std::unique_ptr<CvExpression> _instanceIdExpression;
    std::unique_ptr<CvExpression> _timeStampExpression;
    std::unique_ptr<CvExpression> _validityExpression;
};

// The validity of every row of a package, by row position, as one walk over it found it
// (null, or the value as an integer): the missing-data check of a busy-hour walk records
// it, and the walk that follows over the same package and validity text reads it instead
// of evaluating the text again.
struct BHValidity {
    const FilterableCollection* package = nullptr;
    RWEString text;
    std::vector<std::optional<int>> rows;
};

class BHEvaluationDriver : public BHExpressions {
  public:
    // The gateway and the context are not owned; the context may be null.
    BHEvaluationDriver(CvGateway* gateway, const RWEString& validityText, BasicEvaluationContext* context);
    ~BHEvaluationDriver() override;

    // Not owned; every row goes to the determiners in the order they were added.
    void addDeterminer(BusyHourDeterminer* determiner);
    // Not owned: the rows' validity as already found; goFigure reads it for the package and
    // validity text it was recorded for when the driver has no context (the validity is
    // then evaluated without a state, as it was recorded), and evaluates otherwise.
    void useValidity(const BHValidity* known) { _knownValidity = known; }
    // Walks every row of the package; 1 when a determiner recorded at least one row.
    // CvException for a null package, a key expression that does not compile or a row
    // without instance id or time stamp (the records so far stay with the builders).
    int goFigure(FilterableCollection* package, const RWEString& expressionText);
    // "%Y-%m-%d %H:%M:%S"; the null time (0 seconds) when the text does not parse.
    static RWTime getTime(const RWEString& text);

    // Counts over every walk of this driver (never reset).
    int validCount() const { return _validCount; }
    int invalidCount() const { return _invalidCount; }
    CvGateway* gateway() const { return _gateway; }

  private:
    CvGateway* _gateway;
    BasicEvaluationContext* _context;
    std::vector<BusyHourDeterminer*> _determiners;
    const BHValidity* _knownValidity = nullptr;
    int _validCount = 0;
    int _invalidCount = 0;
};

// "CvBusyHourStride" (read when the library loads): 5 when unset, else its integer value
// within 1 .. 30.
int getBusyHourStride();
