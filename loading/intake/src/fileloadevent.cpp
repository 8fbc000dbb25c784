#include "intake/fileloadevent.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kit/esql.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "loader/dbconnectionmanager.h"
#include "loader/exitcodes.h"
#include "paramsets/logstream.h"
#include "sysutil/stdioforker.h"
#include "filemove.h"
#include "timefmt.h"

namespace {

constexpr const char* kDateFormat = "%Y/%m/%d %H:%M:%S";

long long steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The decode script's run: its output and error gathered until both end, within a
// limit on its whole run time (output does not extend it).
class ScriptRun : public StdioStringForker {
  public:
    ScriptRun() : StdioStringForker(0) {}
    // 1 when both streams ended before `deadline()` said stop, else 0.
    template <class Deadline>
    int collect(Deadline deadline) {
        closeStdin();  // the script reads nothing
        bool outOpen = stdoutFd() >= 0;
        bool errOpen = stderrFd() >= 0;
        while (outOpen || errOpen) {
            const long long left = deadline() - steadyMillis();
            if (left <= 0) return 0;
            pollfd fds[2] = {{outOpen ? stdoutFd() : -1, POLLIN, 0}, {errOpen ? stderrFd() : -1, POLLIN, 0}};
            // Short slices: a stop asked for meanwhile moves the deadline.
            const int n = ::poll(fds, 2, static_cast<int>(std::min(left, 200LL)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return 0;
            if (fds[0].revents && !grabSome(stdoutFd(), _out)) outOpen = false;
            if (fds[1].revents && !grabSome(stderrFd(), _err)) errOpen = false;
        }
        return 1;
    }
    const RWEString& out() const { return _out; }
    const RWEString& err() const { return _err; }

  private:
    RWEString _out;
    RWEString _err;
};

// A whole decimal integer within int; nothing otherwise (bound as NULL).
bool decimal(const RWEString& text, std::string& out) {
    if (text.isNull()) return false;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.data(), &end, 10);
    if (errno != 0 || end == text.data() || *end != '\0' || value < INT_MIN || value > INT_MAX) return false;
    out = std::to_string(value);
    return true;
}

// A date and time in kDateFormat that exists, written back in the same format.
bool dateTime(const RWEString& text, std::string& out) {
    std::tm tm{};
    const char* end = ::strptime(text.data(), kDateFormat, &tm);
    if (!end || *end != '\0') return false;
    std::tm check = tm;
    if (::timegm(&check) == -1 || check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon) return false;
    out = intake::formatTime(tm, kDateFormat);
    return true;
}

}  // namespace

FileLoadEventGenerator::FileLoadEventGenerator(LogUser& log, const DBConnection& connection)
    : SqlStatus(log, connection), _trace(std::getenv("FILE_LOAD_EVENT_GENERATOR_TRACE") != nullptr) {}

FileLoadEventGenerator::~FileLoadEventGenerator() = default;

void FileLoadEventGenerator::trace(const char* function, const RWEString& message) const {
    CVTrace(function, 0, message, std::cout);
}

void FileLoadEventGenerator::startup() {
    const char* script = std::getenv("FILE_DECODE_SCRIPT");
    _scriptPath = script ? script : "";
    if (_trace) trace("FileLoadEventGenerator::startup", RWEString("Using: ") + _scriptPath);
}

void FileLoadEventGenerator::generateEvent(const RWEString& filePath, const RWEString& logPath, int eventType,
                                           int performErrorCode, int loaderReturnCode,
                                           const RWEString& detail) {
    SmartPtr<CvXMLElement> attributes;
    try {
        attributes = getDataFileAttributes(filePath);
        insertEvent(attributes.get(), filePath, logPath, eventType, performErrorCode, loaderReturnCode, detail);
    } catch (const CvException& e) {
        if (_trace) trace("FileLoadEventGenerator::generateEvent() Error: ", e.why());
    }
    if (!attributes && _trace)
        trace("FileLoadEventGenerator::generateEvent()", "Error: File attributes XML invalid");
}

SmartPtr<CvXMLElement> FileLoadEventGenerator::getDataFileAttributes(const RWEString& filePath) {
    const char* const name = "FileLoadEventGenerator::getDataFileAttributes()";
    trace(name, RWEString("filename = ") + filePath);
    if (_scriptPath.isNull()) {
        trace(name, "File Decode Script (FILE_DECODE_SCRIPT) is not specified.");
        return nullptr;
    }
    // No shell: the path is one argument whatever its characters.
    std::string script = _scriptPath.str(), option = "-f", path = filePath.str();
    char* argv[] = {script.data(), option.data(), path.data(), nullptr};
    RWEString command = _scriptPath;
    command += " -f ";
    command += filePath;
    trace(name, RWEString(" command = ") + command);

    ScriptRun forker;
    if (!forker.fork(script.c_str(), argv, StdioForker::NO_OTHER, nullptr))
        throw CvException(RWEString("Couldn't execute: ") + command);
    const long long limitAt = steadyMillis() + 1000LL * _scriptLimit;
    long long stopAt = 0;  // when the ending was first seen
    const auto deadline = [this, limitAt, &stopAt] {
        if (!stopAt && _ending && _ending->load()) stopAt = steadyMillis();
        return stopAt ? std::min(limitAt, stopAt + 1000LL * kStopGraceSeconds) : limitAt;
    };
    if (!forker.collect(deadline)) {
        forker.terminate();
        RWEString message;
        if (stopAt && stopAt + 1000LL * kStopGraceSeconds < limitAt) {
            message = "Decode script stopped: the program is ending";
        } else {
            message = "Decode script timed out (still running after ";
            message.appendFormat(RWEString::formatInt, _scriptLimit);
            message += " seconds)";
        }
        throw CvException(message);
    }
    if (!forker.waitForExit(5000)) forker.terminate();
    // A script that did not end with status 0 failed, whatever it printed.
    const bool success = forker.exitStatus() == 0;
    trace(name, RWEString(" command success = ") + RWEString(success ? "1" : "0"));
    const RWEString out = forker.out();
    trace(name, RWEString("out = ") + out);
    if (!success) {
        trace(name, RWEString("forkCommand : ") + forker.err());
        return nullptr;
    }
    if (out.isNull()) return nullptr;
    RWEString error;
    CvXMLElement* element = CvXMLio::elementFromString(out, &error);
    if (!element) {
        trace(name, RWEString("CvXMLio : ") + error);
        return nullptr;
    }
    return element;
}

bool FileLoadEventGenerator::findAttributeValueByName(const CvXMLElement* attributes, const RWEString& name,
                                                      RWEString& value) const {
    value = RWEString();
    if (attributes) {
        for (RWCollectable* item : attributes->getNamedElements("ATTRIBUTE")) {
            auto* child = static_cast<CvXMLElement*>(item);
            if (child->getAttribute("Name") == name) {
                value = child->getAttribute("Value");
                break;
            }
        }
    }
    const bool found = !value.isNull();
    if (_trace) {
        RWEString line = "Name : ";
        line += name;
        line += ", Value : ";
        line += value;
        line += " Returns result = ";
        line += found ? "1" : "0";
        trace("FileLoadEventGenerator::findAttributeValueByName()", line);
    }
    return found;
}

ErrorResponse FileLoadEventGenerator::insertEvent(const CvXMLElement* attributes, const RWEString& filePath,
                                                  const RWEString& logPath, int eventType, int performErrorCode,
                                                  int loaderReturnCode, const RWEString& detail) {
    const char* const name = "FileLoadEventGenerator::insertEvent()";
    ErrorResponse response(1, 0);
    if (_trace) {
        trace(name, RWEString("performErrorCode = ") + RWEString(std::to_string(performErrorCode).c_str()));
        trace(name, RWEString("loaderReturnCode = ") + RWEString(std::to_string(loaderReturnCode).c_str()));
    }
    RWEString message;
    if (performErrorCode > 0)
        message = performErrorCodeText(performErrorCode);
    else if (loaderReturnCode >= 0)
        message = loaderReturnCodeText(loaderReturnCode);
    if (!detail.isNull()) {
        if (!message.isNull()) message += ": ";
        message += detail;
    }
    message = RWEString(intake::fitName(message.str(), kMessageMax).c_str());
    if (!attributes) {
        message += "WARNING: ";
        message += _scriptPath;
        message += " FILE DECODE SCRIPT FAILED OR RETURNED NO DATA";
        if (_trace) trace(name, message);
        return response;
    }

    DBConnectionManager::instance().createConnection(&_connection);
    const RWCString connection = _connection.connectString();
    const char* const alter = "alter SESSION SET NLS_DATE_FORMAT = 'YYYY/MM/DD HH24:MI:SS'";
    esql::executeImmediate(connection, alter, _sqlca);
    if (isError()) printSqlError("ALTER SESSION SET NLS_DATE_FORMAT", response);
    if (_trace) trace(name, "ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY/MM/DD HH24:MI:SS'");

    const std::string eventTime = intake::localTimeText(kDateFormat);
    const std::string type = std::to_string(eventType);
    std::string ids[3], stamp, intervals;
    bool have[3];
    const char* const idNames[3] = {"instance_id", "entity_id", "file_type_id"};
    RWEString value;
    for (int i = 0; i < 3; ++i)
        have[i] = findAttributeValueByName(attributes, idNames[i], value) && decimal(value, ids[i]);
    const bool haveStamp = findAttributeValueByName(attributes, "start_tstamp", value) && dateTime(value, stamp);
    const bool haveIntervals = findAttributeValueByName(attributes, "numofinterval", value) && decimal(value, intervals);

    // Every value bound; a missing or unreadable attribute is NULL, an empty message too.
    const std::vector<const char*> values{eventTime.c_str(),
                                          type.c_str(),
                                          message.isNull() ? nullptr : message.data(),
                                          filePath.data(),
                                          logPath.data(),
                                          have[0] ? ids[0].c_str() : nullptr,
                                          have[1] ? ids[1].c_str() : nullptr,
                                          have[2] ? ids[2].c_str() : nullptr,
                                          haveStamp ? stamp.c_str() : nullptr,
                                          haveIntervals ? intervals.c_str() : nullptr};
    esql::Statement insert;
    if (insert.prepare(connection,
                       "insert into en_event_file_load_v (event_time,event_type_id,error_message,file_name,log_file,"
                       "instance_id,entity_id,file_type_id,data_tstamp,numofinterval) values "
                       "(:b1,:b2,:b3,:b4,:b5,:b6,:b7,:b8,:b9,:b10)",
                       _sqlca))
        insert.execute(values, _sqlca);
    if (isError()) printSqlError("INSERT INTO en_event_file_load_v", response);
    esql::commit(connection, _sqlca);
    if (isError()) printSqlError("INSERT INTO en_event_file_load_v", response);
    return response;
}
