// The alert managers of the service table (qc for one stored procedure that needs the fx
// data server: the alert sender "al" and the external-alarm listener "saext") and the
// transient manager of the configuration report and user-defined report programs.
#pragma once

#include "kitext/rwestring.h"
#include "procmgr/reportmanager.h"
#include "procmgr/servicemanagers.h"

class CvAlertManager : public CvQCManager {
  public:
    // `optionalArguments`: further arguments of qc, separated by blanks, tabs or line ends.
    CvAlertManager(RWEString name, CvProcessManager& pm, RWEString procedure,
                   RWEString optionalArguments);

    // Each token of the optional arguments, in order, as its own argument.
    void getOptionalArgs(RWOrdered& arguments) override;
    // "Cannot start alert QC without a running fx DataServer." while fx is down.
    void checkDependencies() override;
    const RWEString& optionalArguments() const { return _optionalArguments; }

  private:
    RWEString _optionalArguments;
};

class CvConfigReportManager : public CvReportManager {
  public:
    CvConfigReportManager(RWEString name, CvProcessManager& pm, RWEString program)
        : CvReportManager(std::move(name), pm, std::move(program)) {}
};
