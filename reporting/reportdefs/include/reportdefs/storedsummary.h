// Busy hours and summaries computed once and stored (rows of PM_BusyHour): the description
// of one stored summary, and the readers that turn the stored rows, or the same rows
// written into a report definition document, into stored summaries and busy-hour
// determiner definitions.
#pragma once

#include "hubclient/xmlresponse.h"
#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/timeaggregation.h"

class RWCollection;

// The string is the summary id: comparison, hash and equality are the id's.
class StoredSummaryDef : public RWCollectableString {
  public:
    // The span is the first letter of spanText, "N" when it is empty.
    StoredSummaryDef(const RWEString& id, const RWEString& spanText, const RWEString& entityId,
                     const RWDate& firstAvail, const RWDate& lastAvail, int isBusyHour);
    ~StoredSummaryDef() override;

    RWEString Id() const { return RWEString(*this); }
    CvTimeAggregation span() const { return _span; }
    const RWEString& entityId() const { return _entityId; }
    const RWDate& firstAvail() const { return _firstAvail; }
    const RWDate& lastAvail() const { return _lastAvail; }
    int isBusyHour() const { return _isBusyHour; }
    // Whether the data-availability check of the summary ran (the report engine checks a
    // summary once per run).
    bool daChecked() const { return _daChecked; }
    void setDAChecked() { _daChecked = true; }

    // Both dates valid, from not before the first and to not after the last.
    bool covers(const RWDate& from, const RWDate& to) const;

    // The "StoredSummary" class description.
    virtual void xmlSchema(CvXMLElement* parent) const;
    // The "StoredSummary" object: id, span letter, entity, the two dates as
    // "%Y-%m-%d %H:%M:%S" (empty when invalid), busy-hour flag; joined by "|".
    virtual void xmlData(CvXMLElement* parent) const;

  private:
    CvTimeAggregation _span;
    RWEString _entityId;
    RWDate _firstAvail;
    RWDate _lastAvail;
    int _isBusyHour;
    bool _daChecked = false;
};

// The answer rows of one class become objects in a collection the caller owns; "Table1"
// (the generic class name) leaves the current class as it is.
class StoredRowReader : public XMLResponseTarget {
  public:
    StoredRowReader(RWCollection& results, int taskId, const char* className);
    ~StoredRowReader() override;

    void openClass(const RWEString& name, int expectedCount) override;
    void closeClass(const RWEString& name) override;
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& values) override;

    // The select text: every stored row with task id 0, else the row of that report task.
    virtual RWEString sql() const = 0;

  protected:
    // One object from a row of the reader's class.
    virtual RWCollectable* readRow(CvTokenizer& values) const = 0;

    RWCollection& _results;
    int _taskId;

  private:
    const char* _className;
    RWEString _currentClass;
};

// Rows of the class "StoredSummary" into StoredSummaryDef objects.
class StoredSummaryReader : public StoredRowReader {
  public:
    StoredSummaryReader(RWCollection& results, int taskId);
    ~StoredSummaryReader() override;
    RWEString sql() const override;

  protected:
    RWCollectable* readRow(CvTokenizer& values) const override;
};

// Rows of the class "BusyHourDeterminer" into BusyHourDeterminerDef objects.
class StoredBusyHourReader : public StoredRowReader {
  public:
    StoredBusyHourReader(RWCollection& results, int taskId);
    ~StoredBusyHourReader() override;
    RWEString sql() const override;

  protected:
    RWCollectable* readRow(CvTokenizer& values) const override;
};
