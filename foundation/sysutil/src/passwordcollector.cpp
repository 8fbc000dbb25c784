#include "sysutil/passwordcollector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "childsupport.h"
#include "kit/sync.h"
#include "kitext/exception.h"
#include "sysutil/stdioforker.h"
#include "tracelog/logstream.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment collectorTrace("CV_PASSWORD_COLLECTOR_TRACE");
CvEnvironment dbUser("DBUSER");
CvEnvironment pmHome("PM_HOME");

// A script silent for this long is stopped: the collection must not hang its callers.
constexpr int kScriptTimeoutSeconds = 60;
// The answer is one password, well below this.
constexpr size_t kMaxAnswer = 2048;

const char* const kStartFailure =
    "PasswordCollector::collectPassword(): Unable to execute crypt_util.ksh script'";

// The script in the first absolute directory of PATH that holds it as a readable and
// executable file; empty when there is none. Relative entries would let whoever
// controls the working directory supply the script.
RWEString findScript(const char* scriptName) {
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + "/" + scriptName;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), R_OK | X_OK) == 0)
            return RWEString(candidate);
    }
    return RWEString();
}

void logScriptErrors(const RWEString& text) {
    if (text.isNull()) return;
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::ostream* log = CvLogStream::init(&std::cerr);
    *log << "PasswordCollector::collectPassword : crypt_util.ksh: " << text;
    if (text[text.length() - 1] != '\n') *log << '\n';
    log->flush();
}

void trace(const char* function, const RWEString& message) {
    if (collectorTrace) CvTraceStatic::output(function, message.data());
}

}  // namespace

std::atomic<bool> PasswordCollector::init_{false};
RWEString& PasswordCollector::_cachedPassword_ = *new RWEString;
RWMutexLock& PasswordCollector::_mutex_ = *new RWMutexLock;
const char* PasswordCollector::_cryptScriptName_ = "crypt_util.ksh";

int PasswordCollector::getPassword(RWEString& password, RWEString& error) {
    password = RWEString();
    error = RWEString();
    try {
        if (!init_.load(std::memory_order_acquire)) collectPassword();
        password = _cachedPassword_;
    } catch (const CvException& e) {
        error = e.message();
    }
    return static_cast<int>(password.length());
}

void PasswordCollector::collectPassword() {
    RWMutexLock::LockGuard guard(_mutex_);
    if (init_.load(std::memory_order_acquire)) return;
    const RWEString user = dbUser.text();
    trace("PasswordCollector::collectPassword() ", "start");
    trace("PasswordCollector::collectPassword() DBUSER ", user);
    trace("PasswordCollector::collectPassword() PM_HOME ", pmHome.text());
    if (user.isNull() || pmHome.text().isNull()) {
        const RWEString missing = pmHome.text().isNull() && user.isNull() ? "PM_HOME and DBUSER"
                                  : user.isNull()                        ? "DBUSER"
                                                                         : "PM_HOME";
        throw CvException(
            "PasswordCollector::collectPassword : PM_HOME or DBUSER environment variables are "
            "not set (not set: " + missing + "; set PM_HOME to the installation's home folder and "
            "DBUSER to the database user whose password crypt_util.ksh gives, before the program "
            "starts)");
    }

    const RWEString script = findScript(_cryptScriptName_);
    if (script.isNull()) throw CvException(kStartFailure);
    StdioStringForker forker(kScriptTimeoutSeconds);
    std::string name = _cryptScriptName_, option = "-g", userArg = user.str();
    char* argv[] = {name.data(), option.data(), userArg.data(), nullptr};
    if (!forker.fork(script.data(), argv, StdioForker::NO_OTHER, nullptr))
        throw CvException(kStartFailure);
    const int answered = forker.go();
    if (!answered || !forker.waitForExit(sysutil::kStopGraceMillis)) forker.terminate();
    logScriptErrors(forker.stderrString());

    const RWEString quotedUser = "'" + user + "'";
    if (!answered)
        throw CvException(RWEString::format("PasswordCollector::collectPassword : "
                                            "crypt_util.ksh gave no answer within %d seconds "
                                            "for user ",
                                            kScriptTimeoutSeconds) +
                          quotedUser + ".");
    if (forker.exitStatus() != 0)
        throw CvException("PasswordCollector::collectPassword : crypt_util.ksh failed for user " +
                          quotedUser +
                          RWEString::format(" (exit status %d).", forker.exitStatus()));
    RWEString answer = forker.stdoutString();
    if (answer.length() >= kMaxAnswer)
        throw CvException("PasswordCollector::collectPassword : Password too long for user " +
                          quotedUser + ".");
    const size_t nul = answer.first('\0');
    if (nul != RW_NPOS) answer.remove(nul);
    if (!answer.isNull() && answer[answer.length() - 1] == '\n') answer.remove(answer.length() - 1);
    if (answer.isNull())
        throw CvException("PasswordCollector::collectPassword : Password not set for user " +
                          quotedUser + ". (" + script + " printed no password for " + quotedUser +
                          ": set DBPASSWD to that user's database password, which the script "
                          "answers, before the program starts)");
    _cachedPassword_ = answer;
    init_.store(true, std::memory_order_release);
    trace("PasswordCollector::collectPassword() ", "end");
}
