// The result of one alarm report run: a counted body that owns the report definition and
// either the packages the report produced or the exception that stopped it, shared by the
// tasks of the definition through CvSaReportResult handles. The last handle's release
// deletes the packages, the definition and the exception.
#pragma once

#include <memory>
#include <vector>

#include "kitext/simplehandle.h"

class CvException;
class CvGateway;
class CvPackage;
class CvSaReportDef;
class RWCollection;

class CvSaReportResultBody : public CvSimpleBody {
  public:
    // A successful run: takes every package out of the gateway, in order (the gateway is
    // left empty and stays the caller's).
    CvSaReportResultBody(CvSaReportDef* def, CvGateway* gateway);
    // A failed run: takes the exception, no packages.
    CvSaReportResultBody(CvSaReportDef* def, CvException* exception);
    CvSaReportResultBody(const CvSaReportResultBody&) = delete;
    CvSaReportResultBody& operator=(const CvSaReportResultBody&) = delete;
    ~CvSaReportResultBody() override;

    // Appends the packages in order; they stay the body's.
    void getPackages(RWCollection& out) const;
    CvSaReportDef* getReportDef() const { return _reportDef.get(); }
    CvException* exception() const { return _exception.get(); }
    // Hands a handle on this body to every task of the report definition.
    void setTaskResults();

  private:
    std::unique_ptr<CvSaReportDef> _reportDef;
    std::unique_ptr<CvException> _exception;
    std::vector<std::unique_ptr<CvPackage>> _packages;
};

class CvSaReportResult : public CvSimpleHandle {
  public:
    CvSaReportResult() = default;
    explicit CvSaReportResult(CvSaReportResultBody* body) : CvSimpleHandle(body) {}
    CvSaReportResult(const CvSaReportResult&) = default;
    CvSaReportResult& operator=(const CvSaReportResult&) = default;
    ~CvSaReportResult() override;

    // Nothing for an empty handle.
    void getPackages(RWCollection& out) const;
    // These need a handle on a body (CvException otherwise).
    CvSaReportDef* getReportDef() const;
    CvException* exception() const;
    void setTaskResults() const;
    CvSaReportResultBody* getBody() const { return static_cast<CvSaReportResultBody*>(body()); }

  private:
    CvSaReportResultBody& checkedBody() const;
};
