// Rebuilds a date-time scope from the objects of a data-server answer or of a report
// definition document: the scope row, its calendar ranges, holidays and stored busy-hour
// ranges.
#pragma once

#include <memory>

#include "hubclient/xmlresponse.h"
#include "kit/time.h"
#include "reportdefs/datetimescope.h"

class DTScopeReader : public XMLResponseTarget {
  public:
    DTScopeReader(const RWEString& reportId, int timeOffset, const RWTime& jobTime, int allHours,
                  int summaryId);
    ~DTScopeReader() override;

    void openClass(const RWEString& name, int expectedCount) override;
    void closeClass(const RWEString& name) override;
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& fields) override;

    void createSpec(CvTokenizer& fields);
    void bhHourRange(CvTokenizer& fields);
    void holidays(CvTokenizer& fields);
    void hours(CvTokenizer& fields, bool checkScope);

    // A scope from a whole document, handed over as detach() does.
    DateTimeScope* build(CvXMLElement* document);
    void createDTScope(const RWOrdered& objects);
    void configureDTScope(const RWOrdered& objects);

    // The scope (or none), extended over excluded days; the caller owns it.
    DateTimeScope* detach();

  private:
    std::unique_ptr<DateTimeScope> _scope;
    RWEString _reportId;
    RWEString _currentClass;
    RWTime _jobTime;
    int _timeOffset;
    int _allHours;
    int _summaryId;
};
