#include "qsxstudy/qsxlogstudy.h"

#include <ctime>

#include "qsxstudy/qsxconnection.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"

namespace {
constexpr VerbosityLevel kStudyLevel = 2;
}

QSXLogStudy::~QSXLogStudy() = default;

RWEString QSXLogStudy::preamble() {
    const std::tm now = CvTraceStatic::getCurrentTimestamp();
    char buffer[20];
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &now) == 0) buffer[0] = '\0';
    RWEString out(buffer);
    out += ": ";
    return out;
}

void QSXLogStudy::writeLog(LogUser& log, const RWEString& text) {
    RWEString entry = preamble();
    entry += text;
    log.log(entry.data(), kStudyLevel);
}

void QSXLogStudy::writeLog(LogUser& log, QSXConnection* connection, const RWEString& heading,
                           const RWEString& command) {
    RWEString entry = preamble();
    entry += heading;
    if (connection) {
        entry += connection->shellType();
        entry += " ";
        entry += connection->hostName();
        entry += " ";
    }
    entry += command;
    entry += "\n";
    log.log(entry.data(), kStudyLevel);
}
