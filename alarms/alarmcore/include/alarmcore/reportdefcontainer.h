// CvSaReportDefContainer: hands a report definition and its date-time scope from an alarm
// report definition to the report executor; shared through SmartPtr.
#pragma once

#include <memory>

class DateTimeScope;
class ReportDef;

class CvSaReportDefContainer {
  public:
    // Takes the definition over (null allowed).
    explicit CvSaReportDefContainer(ReportDef* reportDef);
    CvSaReportDefContainer(const CvSaReportDefContainer&) = delete;
    CvSaReportDefContainer& operator=(const CvSaReportDefContainer&) = delete;
    virtual ~CvSaReportDefContainer();

    ReportDef* reportDef() const { return _reportDef.get(); }
    // Takes the scope over and frees the one it replaces. With a definition the scope goes
    // on to it (ReportDef::setDateTimeScope), which alone frees it from then on.
    void setDateTimeScope(DateTimeScope* scope);
    // The scope set last, or null.
    DateTimeScope* dateTimeScope() const;

  private:
    std::unique_ptr<ReportDef> _reportDef;
    // A scope kept only while there is no definition to hold it.
    std::unique_ptr<DateTimeScope> _ownScope;
};
