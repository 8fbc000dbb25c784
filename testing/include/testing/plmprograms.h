// The vendor's PLM programs on the stand-in operations host: FTplmstart and FTplmstop,
// scripted per element. Each records its arguments (OpsHost::programCalls) and fails for
// the elements named by their option values: "g5" fails the call with "-g 5", "c12" the
// one with "-c 12". FTplmstop appends its
// argument line to the data file "-D <folder> -o <file>" names, so the study's copy has
// something to fetch.
#pragma once

#include <string>
#include <vector>

#include "testing/opshost.h"

namespace tvtest {

struct PLMPrograms {
    std::vector<std::string> failStart{};
    std::vector<std::string> failStop{};
};

namespace plmdetail {

inline std::string words(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& w : list) text += " " + w;
    return text + " ";
}

// Reads the element options into c, a, g, D and o.
inline std::string readOptions() {
    return "c=; a=; g=; D=; o=\n"
           "while [ $# -gt 0 ]; do\n"
           "  case \"$1\" in -c) c=$2;; -a) a=$2;; -g) g=$2;; -D) D=$2;; -o) o=$2;; esac\n"
           "  shift\n"
           "done\n";
}

inline std::string matches(const std::string& list) {
    return "case \"" + list + "\" in *\" g$g \"*|*\" c$c \"*) true;; *) false;; esac";
}

}  // namespace plmdetail

// (Re)writes both programs on the host and makes omp-data/logs/plm writable there.
inline void addPLMPrograms(OpsHost& host, const PLMPrograms& script = {}) {
    using namespace plmdetail;
    host.writeData("logs/plm/.folder", "");
    host.addProgram("FTplmstart",
                    readOptions() + "if " + matches(words(script.failStart)) + "; then exit 1; fi\nexit 0");
    host.addProgram("FTplmstop", readOptions() +
                                     "[ -n \"$D\" ] && [ -n \"$o\" ] && printf 'stopped -c %s -a %s -g %s\\n' \"$c\" "
                                     "\"$a\" \"$g\" >> \"$D/$o\"\n"
                                     "if " +
                                     matches(words(script.failStop)) + "; then exit 1; fi\nexit 0");
}

}  // namespace tvtest
