// The process log stream. While a log stream is installed, the standard output and
// error streams write into its buffer; removing it gives them their own buffers back.
// Callers of CvLogStream hold CvOutputStreamLock around these operations.
#pragma once

#include <iosfwd>
#include <memory>

// Redirection of the standard streams, named by a bit mask:
// 1 standard output, 2 standard error, 4 standard log.
class CvOutputStreambuf {
  public:
    static int flags(std::streambuf* sb);
    static int reassign(int which, std::ostream& target);
    static int restore(int which);
    static int restore(std::ostream& s);
    static int assign_coutbuf(std::streambuf* sb);
    static int assign_cerrbuf(std::streambuf* sb);
    static int assign_clogbuf(std::streambuf* sb);
    static int restore_coutbuf();
    static int restore_cerrbuf();
    static int restore_clogbuf();

    // The standard streams' own buffers, saved the first time each is redirected.
    static std::streambuf* _coutbuf;
    static std::streambuf* _cerrbuf;
    static std::streambuf* _clogbuf;
};

std::ostream* CvLogStream_return_cerr();

class CvLogStream {
  public:
    using CreateFunc = std::ostream* (*)();

    // A handle designating `s`, or the standard error stream when s is null.
    explicit CvLogStream(std::ostream* s = nullptr);

    // The stream to write the log to: the installed one, else one made by the creation
    // function (and installed), else `fallback`.
    static std::ostream* init(std::ostream* fallback);
    // Replaces the installed log stream by `s`; 0 when `s` is null or a standard stream.
    static int setstream(std::ostream* s);
    static void setCreateFunc(CreateFunc f);

    // As setstream; the handle then designates the installed stream (or standard error).
    void assign(std::ostream* s);
    // Removes the installed log stream; the handle designates standard error.
    void reset();
    std::ostream& stream() const { return *_stream; }

    static std::ostream* _ostream;
    static CreateFunc _create_func;

  private:
    std::ostream* _stream;
};

// Owner of a log file: opens it for appending, installs it as the log stream, closes it.
class CvLogEnv {
  public:
    CvLogEnv();
    virtual ~CvLogEnv();
    CvLogEnv(const CvLogEnv&) = delete;
    CvLogEnv& operator=(const CvLogEnv&) = delete;

    // Opens `path` (append, created 0666 less the umask). Installs it when `install` is
    // true or a file of this object was installed before. When the open fails, the file
    // open and installed before stays as it was.
    bool openLog(const char* path, bool install);
    // Closes the file; true when it had been installed as the log stream.
    bool closeLog();

    bool isOpen() const { return static_cast<bool>(_file); }
    // The open log file's stream, or null.
    std::ostream* fileStream() const;
    bool isInstalled() const { return static_cast<bool>(_logStream); }

  private:
    struct LogFile;
    std::unique_ptr<LogFile> _file;
    std::unique_ptr<CvLogStream> _logStream;
};
