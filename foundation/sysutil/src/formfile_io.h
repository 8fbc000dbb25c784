// Private helpers of the form-file reader and writer: the per-thread read context that
// links a read with the reads it starts, and file access for includes and sub-files.
#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/cstring.h"
#include "sysutil/replacefile.h"

class FormFileEntry;

namespace formfile {

// How many files (includes and sub-files) may be open inside one another.
inline constexpr size_t kFileDepthLimit = 32;

// State shared by one read and the reads it starts for included and referenced files.
struct ReadContext {
    unsigned id = 0;                             // marks the references resolved during this read
    bool filesAllowed = true;                    // false for text read from strings
    bool aborted = false;                        // a limit was hit: every read in progress fails
    int baseDepth = 0;                           // depth of the entry that a nested read adds to
    int lastResult = 1;                          // what the last entry read gave
    bool lastEmpty = false;                      // the last entry read found only the end
    std::vector<std::pair<dev_t, ino_t>> files;  // files being read, outermost first
};

// Installs a context for the outermost read of this thread, or joins the one in force.
// With `fresh`, always starts a context of its own (restoring the outer one after).
class ReadScope {
  public:
    ReadScope(bool fresh, bool filesAllowed);
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;
    ReadContext& context() { return *ctx_; }

  private:
    ReadContext* outer_;
    ReadContext own_;
    ReadContext* ctx_;
};

// A file opened for reading, close-on-exec; with its identity for cycle checks.
class InputFile {
  public:
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    bool isOpen() const { return static_cast<bool>(stream_); }
    std::istream& stream() { return *stream_; }
    std::pair<dev_t, ino_t> identity() const { return id_; }

  private:
    struct Buffers;
    std::unique_ptr<Buffers> buf_;
    std::istream* stream_ = nullptr;
    std::pair<dev_t, ino_t> id_{};
};

// Sends a message to the error sink.
void report(const RWCString& message);

}  // namespace formfile
