// tqsFile: a data file with a fixed 60-byte header that marks it as one of the system's
// own files (type, revision, compressed flag) and carries a whole-file digest, so that a
// reader can tell a complete, untouched file from a damaged or unfinished one. The
// caller writes or reads the body through the open stream.
//
// Header, every field a big-endian 32-bit word: check word (type ^ revision ^ the format
// constant), digest, type, revision, compressed flag, ten reserved zero words. The digest
// is the format constant XOR every 4-byte word from offset 8 to the end (a short last
// word padded with zero bytes); 0xFFFFFFFF until the writer finishes with addmd().
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

using tqsFileType = uint32_t;

class tqsFile {
  public:
    static constexpr uint32_t formatConstant = 0x5451F11Eu;
    static constexpr long headerSize = 60;

    // Opens the file for reading and checks its header.
    explicit tqsFile(const char* path);
    // Creates or truncates the file and writes the header.
    tqsFile(const char* path, tqsFileType type, int revision, int compressed);
    ~tqsFile();
    tqsFile(const tqsFile&) = delete;
    tqsFile& operator=(const tqsFile&) = delete;

    // The open stream (null when closed), after construction at the start of the body.
    FILE* operator()() const { return file_.get(); }
    // Whether the header was read and checked, or written, and the digest (after
    // checkmd) matched.
    int tqs() const { return valid_ ? 1 : 0; }
    explicit operator bool() const { return valid_; }
    int operator!() const { return valid_ ? 0 : 1; }

    tqsFileType type() const { return type_; }
    int revision() const { return static_cast<int>(revision_); }
    int compressed() const { return static_cast<int>(compressed_); }
    uint32_t md() const { return md_; }

    // The digest of the file as it now is (the stream position is kept); -1 when the file
    // is not open or cannot be read.
    int digest();
    // A valid reader stays valid only when the digest field matches the file. Returns the
    // outcome; 0 for a writer or an invalid reader.
    int checkmd();
    // Finishes a written file: stores its digest and closes it. 1 on success.
    int addmd();
    void close();

  private:
    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    bool computeDigest(uint32_t& out);

    std::unique_ptr<FILE, Closer> file_;
    uint32_t check_ = 0;
    uint32_t md_ = 0xFFFFFFFFu;
    tqsFileType type_ = 0;
    uint32_t revision_ = 0;
    uint32_t compressed_ = 0;
    bool valid_ = false;
    bool writing_ = false;
    std::string path_;
};
