// The control-log input of the ctlLogLoader build: a legacy day log read message by
// message into the parser's cracker, with the position of the last message loaded
// checkpointed per log, loader and table load under a lock. This library supplies the
// build's makeParserStream (declared in loader/loaderparser.h) and isCtlLogLoader().
#pragma once

#include <list>
#include <memory>
#include <string>

#include "kitext/rwestring.h"
#include "loader/loaderparser.h"
#include "sysutil/filecracker.h"

class FileDesLocker;
class RWFile;

// 1: the input of this build is a control log.
int isCtlLogLoader();

// The checkpoint file and lock of one (log, loader, table load) under $CVC/.ctlLogLoader.
class ControlLogSegmentManager {
  public:
    ControlLogSegmentManager(const char* logName, const char* loaderId, const char* tableLoadId);
    virtual ~ControlLogSegmentManager();
    ControlLogSegmentManager(const ControlLogSegmentManager&) = delete;
    ControlLogSegmentManager& operator=(const ControlLogSegmentManager&) = delete;

    // Opens the checkpoint file and takes the exclusive lock, retrying until `seconds` have
    // passed; 1 when held. Names that are no plain file names are refused (0).
    int lock(int seconds);
    void unlock();
    // The checkpoint file's path, "" when none was opened.
    RWEString name() const;
    // The saved mark (empty when nothing was saved).
    ParseMark startOfLog();
    // Saves the mark at offset 0; 1 when saved.
    int checkpoint(ParseMark& mark);
    const ParseMark& mark() const { return _mark; }

  private:
    RWEString _logName;
    RWEString _loaderId;
    RWEString _tableLoadId;
    ParseMark _mark;
    std::unique_ptr<RWFile> _checkpoint;
    int _lockFd = -1;
    std::unique_ptr<FileDesLocker> _lock;
};

// The day log of one source read through the legacy log reader, message by message.
class ControlLogManager {
  public:
    explicit ControlLogManager(RWEString logName);
    ~ControlLogManager();
    ControlLogManager(const ControlLogManager&) = delete;
    ControlLogManager& operator=(const ControlLogManager&) = delete;

    // Opens the log from the mark's time; the log reader's result (negative on failure).
    int attach(ParseMark& mark, int alarms);
    int isValid() const { return _valid; }
    // The next message block, or null when none has arrived.
    const char* nextMsg();
    size_t lastLength() const { return _length; }
    void startProcessing(ParseMark& mark);
    ParseMark endMark() const;
    ParseMark getCurrentMark() const { return _current; }
    void repeatMessage(int repeat) { _repeat = repeat; }
    void cvcDateFormat(RWEString format) { _dateFormat = format; }
    RWEString cvcDateFormat() const { return _dateFormat; }

  private:
    int _valid = 0;
    long _startTime = 0;
    RWEString _logName;
    ParseMark _current;
    std::string _buffer;
    size_t _length = 0;
    int _repeat = 0;
    std::list<ParseMark> _marks;
    RWEString _dateFormat;
};

// The cracker over the log manager: each refill adds one message block.
class ControlLogCracker : public FileCracker {
  public:
    ControlLogCracker(ControlLogManager* manager, ParserStream* stream, const char* delimiters, int eatWhite);
    int isValid() override { return _manager && _manager->isValid(); }

  protected:
    // 1 when a message block was added; 2 when none came within the time-out (the poll
    // interval is slept at least once).
    FieldStatus fillBuffer(int timeoutSeconds) override;

  private:
    ControlLogManager* _manager;
    ParserStream* _stream;
    int _pollInterval = 1;
};

class ControlLogParserStream : public ParserStream {
  public:
    explicit ControlLogParserStream(ParserStreamClient& client);
    ~ControlLogParserStream() override;

    FileCracker* cracker() override { return _cracker.get(); }
    int attach() override;
    int attached() override { return _cracker && _cracker->isValid(); }
    ParseMark startOfParse() override;
    ParseMark endOfParse(int) override;
    void endOfLoad(ParseMark& start, ParseMark& end) override;

    ControlLogSegmentManager* segmentManager() const { return _segments.get(); }

  private:
    void say(const std::string& text);

    std::unique_ptr<ControlLogCracker> _cracker;
    std::unique_ptr<ControlLogSegmentManager> _segments;
    std::unique_ptr<ControlLogManager> _log;
};
