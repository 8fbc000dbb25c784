// A file that may be stored compressed, read or written through an external command.
// The compression extension (COMPRESSEXTENSION, ".Z") marks a compressed name; reading
// runs UNCOMPRESSCOMMAND (" uncompress < ") and writing COMPRESSCOMMAND ("compress >"),
// each followed by the file name as one single-quoted shell word.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <memory>

namespace sysutil {
class ShellPipe;
}

class CompressedFile {
  public:
    // `compress` non-zero: a name written without the extension gets it and is
    // compressed. Then open(name, mode).
    CompressedFile(const char* name, const char* mode, int compress);
    // close().
    virtual ~CompressedFile();
    CompressedFile(const CompressedFile&) = delete;
    CompressedFile& operator=(const CompressedFile&) = delete;

    virtual int operator!() { return _stream ? 0 : 1; }
    // Closes the stream (a second call does nothing). 1 when everything written reached
    // the file and a command ended with exit status 0 or 2 (the "nothing gained" and
    // warning status of compress, gzip and xz), or a decompressor ended by SIGPIPE because
    // the caller stopped reading; 0 when a write failed or the command failed, was killed
    // or could not be waited for. Nothing open: 1.
    virtual int close();
    // Mode exactly "r" reads; any other mode writes (a plain file is created or
    // truncated).
    virtual void open(const char* name, const char* mode);
    void openForReading(const char* name);
    void openForWriting(const char* name);

    // The stream; the caller never closes it itself.
    operator FILE*() const { return _stream; }  // NOLINT: used as a FILE*
    // 1 when the stream is a command pipe.
    int piped() const { return _piped; }
    // The descriptor under the stream, -1 when none.
    int descriptor() const;

  private:
    void openCommand(const char* commandText, const char* name, const char* mode);

    FILE* _stream = nullptr;
    int _piped;
    std::unique_ptr<sysutil::ShellPipe> _pipe;
    bool _holdingChildSignal = false;
    bool _reading = false;
};

// One CompressedFile offered as an input (mode "r") or output stream of the standard
// library, over its descriptor with a 512-byte buffer. Use either this stream or the
// file's FILE*, never both.
class CompressedStream {
  public:
    CompressedStream(const char* name, const char* mode, int compress);
    // close(), then the file is closed.
    ~CompressedStream();
    CompressedStream(const CompressedStream&) = delete;
    CompressedStream& operator=(const CompressedStream&) = delete;

    int good() const;
    int isForWriting() const { return _out ? 1 : 0; }
    // Ends the stream (an output stream is flushed); the file stays open. Call
    // file().close() afterwards to learn whether the command succeeded.
    void close();

    std::ostream* out() const { return _out.get(); }
    std::istream* in() const { return _in.get(); }
    CompressedFile& file() { return _file; }

  private:
    struct Buffer;
    CompressedFile _file;
    std::unique_ptr<Buffer> _buffer;
    std::unique_ptr<std::ostream> _out;
    std::unique_ptr<std::istream> _in;
};
