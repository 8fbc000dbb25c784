// The vendor's PLM programs on the stand-in operations host: FTplmstart and FTplmstop,
// scripted per element. Each records its arguments (OpsHost::programCalls) and fails for
// the elements named by their option values: "g5" fails the call with "-g 5", "c12" the
// one with "-c 12". FTplmstop appends its argument line to the data file
// "-D <folder> -o <file>" names, so the study's copy has something to fetch. The programs'
// texts are testing/fakes/FTplmstart and FTplmstop, which scripts/opshost-standin installs
// too.
#pragma once

#include <string>
#include <vector>

#include "testing/opshost.h"

namespace tvtest {

struct PLMPrograms {
    std::vector<std::string> failStart{};
    std::vector<std::string> failStop{};
    std::vector<std::string> hangStart{};  // FTplmstart never returns for these
};

// (Re)writes both programs and their failure lists on the host and makes
// omp-data/logs/plm writable there.
void addPLMPrograms(OpsHost& host, const PLMPrograms& script = {});

}  // namespace tvtest
