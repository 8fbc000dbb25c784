#include "procmgr/alertmanager.h"

#include <string>

#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "procmgr/processmanager.h"

CvAlertManager::CvAlertManager(RWEString name, CvProcessManager& pm, RWEString procedure,
                               RWEString optionalArguments)
    : CvQCManager(std::move(name), pm, std::move(procedure)),
      _optionalArguments(std::move(optionalArguments)) {}

void CvAlertManager::getOptionalArgs(RWOrdered& arguments) {
    if (_optionalArguments.isNull()) return;
    RWETokenizer tokens{RWCString(_optionalArguments.data())};
    for (;;) {
        const RWCSubString token = tokens(" \t\n");
        if (token.isNull() || token.length() == 0) break;
        arguments.append(new RWCollectableString(std::string(token.view()).c_str()));
    }
}

void CvAlertManager::checkDependencies() {
    if (!processManager().fxRunning())
        throw CvException("Cannot start alert QC without a running fx DataServer.");
}
