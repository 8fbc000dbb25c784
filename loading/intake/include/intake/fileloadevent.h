// FileLoadEventGenerator: records one file-load event of the commander. The decode script
// that FILE_DECODE_SCRIPT names is run (without a shell) on the data file; its XML answer
// (ATTRIBUTE children with Name and Value) gives the entity, file type and measurement
// period of the row written to en_event_file_load_v over the generator's own connection.
// Traces go to standard output in the old trace layout; the switch is
// FILE_LOAD_EVENT_GENERATOR_TRACE (presence, read at construction).
#pragma once

#include <atomic>
#include <cstddef>

#include "kitext/smartptr.h"
#include "loader/sqlstatus.h"

class CvXMLElement;

class FileLoadEventGenerator : public SqlStatus {
  public:
    // The decode script's limit: a script still running after this long is stopped,
    // whether it writes or not.
    static constexpr int kScriptLimitSeconds = 300;
    // The longest error message of an event row, in bytes.
    static constexpr size_t kMessageMax = 127;
    // How long a script may still run once the process is ending (see stopWhen).
    static constexpr int kStopGraceSeconds = 10;

    FileLoadEventGenerator(LogUser& log, const DBConnection& connection);
    ~FileLoadEventGenerator() override;

    // Reads FILE_DECODE_SCRIPT again (empty when unset).
    void startup();
    // The whole operation; never throws, changes nothing but the database, the log and
    // the trace.
    // `detail` (from the loaders' logs) follows the code's text after ": ", or is the whole
    // message of a loaded file; the message is cut to 127 bytes.
    void generateEvent(const RWEString& filePath, const RWEString& logPath, int eventType,
                       int performErrorCode, int loaderReturnCode,
                       const RWEString& detail = RWEString());
    // The script's answer, or null.
    SmartPtr<CvXMLElement> getDataFileAttributes(const RWEString& filePath);
    // The row; SQL errors are added to the answer (and logged).
    ErrorResponse insertEvent(const CvXMLElement* attributes, const RWEString& filePath,
                              const RWEString& logPath, int eventType, int performErrorCode,
                              int loaderReturnCode, const RWEString& detail = RWEString());
    // The Value of the first ATTRIBUTE child whose Name equals `name`; true when not empty.
    bool findAttributeValueByName(const CvXMLElement* attributes, const RWEString& name,
                                  RWEString& value) const;

    const RWEString& scriptPath() const { return _scriptPath; }
    // Tests shorten the script's limit.
    void scriptLimit(int seconds) { _scriptLimit = seconds; }
    // Once `*ending` is set (by any thread), a script running then or later gets
    // kStopGraceSeconds at most. The flag must outlive the generator.
    void stopWhen(const std::atomic<bool>* ending) { _ending = ending; }

  private:
    void trace(const char* function, const RWEString& message) const;

    RWEString _scriptPath;
    int _scriptLimit = kScriptLimitSeconds;
    const std::atomic<bool>* _ending = nullptr;
    bool _trace;
};
