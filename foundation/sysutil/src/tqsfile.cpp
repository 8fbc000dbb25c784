#include "sysutil/tqsfile.h"

#include <array>

namespace {

constexpr int headerWords = 15;  // five fields and ten reserved words

uint32_t getWord(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void putWord(unsigned char* p, uint32_t w) {
    p[0] = static_cast<unsigned char>(w >> 24);
    p[1] = static_cast<unsigned char>(w >> 16);
    p[2] = static_cast<unsigned char>(w >> 8);
    p[3] = static_cast<unsigned char>(w);
}

}  // namespace

tqsFile::tqsFile(const char* path) : path_(path ? path : "") {
    file_.reset(std::fopen(path_.c_str(), "re"));
    if (!file_) return;
    std::array<unsigned char, headerSize> h{};
    if (std::fread(h.data(), 1, h.size(), file_.get()) != h.size()) return;
    check_ = getWord(&h[0]);
    md_ = getWord(&h[4]);
    type_ = getWord(&h[8]);
    revision_ = getWord(&h[12]);
    compressed_ = getWord(&h[16]);
    valid_ = (check_ ^ type_ ^ revision_) == formatConstant;
}

tqsFile::tqsFile(const char* path, tqsFileType type, int revision, int compressed)
    : type_(type),
      revision_(static_cast<uint32_t>(revision)),
      compressed_(static_cast<uint32_t>(compressed)),
      path_(path ? path : "") {
    check_ = type_ ^ formatConstant ^ revision_;
    file_.reset(std::fopen(path_.c_str(), "w+e"));
    if (!file_) return;
    std::array<unsigned char, headerSize> h{};
    const uint32_t fields[] = {check_, md_, type_, revision_, compressed_};
    for (size_t i = 0; i < std::size(fields); ++i) putWord(&h[4 * i], fields[i]);
    static_assert(headerSize == 4 * headerWords);
    valid_ = writing_ = std::fwrite(h.data(), 1, h.size(), file_.get()) == h.size();
}

tqsFile::~tqsFile() = default;

void tqsFile::close() {
    file_.reset();
}

// XOR of big-endian words is the XOR, per byte lane, of the bytes at offsets 8, 12, ...,
// 9, 13, ... and so on, so the file is read in blocks without regard to word boundaries.
bool tqsFile::computeDigest(uint32_t& out) {
    FILE* f = file_.get();
    if (!f) return false;
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 8, SEEK_SET) != 0) return false;
    unsigned char lanes[4] = {0, 0, 0, 0};
    unsigned char block[65536];
    size_t offset = 0;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        for (size_t i = 0; i < n; ++i) lanes[(offset + i) & 3] ^= block[i];
        offset += n;
    }
    const bool readOk = !std::ferror(f);
    std::clearerr(f);
    if (std::fseek(f, here, SEEK_SET) != 0 || !readOk) return false;
    out = formatConstant ^ getWord(lanes);
    return true;
}

int tqsFile::digest() {
    uint32_t d;
    return computeDigest(d) ? static_cast<int>(d) : -1;
}

int tqsFile::checkmd() {
    if (!file_ || writing_ || !valid_) return 0;
    uint32_t d;
    valid_ = computeDigest(d) && d == md_;
    return valid_ ? 1 : 0;
}

int tqsFile::addmd() {
    if (!file_ || !writing_) return 0;
    // Closing flushes the body; a failed flush means the file is incomplete.
    if (std::fclose(file_.release()) != 0) return 0;
    file_.reset(std::fopen(path_.c_str(), "r+e"));
    uint32_t d;
    if (!file_ || !computeDigest(d)) return 0;
    md_ = d;
    unsigned char w[4];
    putWord(w, md_);
    if (std::fseek(file_.get(), 4, SEEK_SET) != 0 || std::fwrite(w, 1, 4, file_.get()) != 4)
        return 0;
    return std::fclose(file_.release()) == 0 ? 1 : 0;
}
