#include "kitext/tokenizer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kitext/exception.h"
#include "kit/leadingnumber.h"

namespace {
const char defaultDelimiters[] = " \t\n";

bool isOneOf(char c, const char* set, size_t setLength) {
    return std::memchr(set, c, setLength) != nullptr;
}

// Raises "<what><path>[, <system error text>]".
[[noreturn]] void raiseFileError(const char* what, const RWEString& path, int err) {
    RWEString text(what);
    text += path;
    if (err != 0) {
        text += ", ";
        text += std::strerror(err);
    }
    throw CvException(text);
}
}  // namespace

RWETokenizer::~RWETokenizer() = default;

void RWETokenizer::record(long step) {
    if (historyCount_ == historySize) historyCount_ = 0;
    history_[historyCount_++] = step;
}

RWCSubString RWETokenizer::operator()(const char* delimiters) {
    if (!delimiters) delimiters = defaultDelimiters;
    const size_t nd = std::strlen(delimiters);
    const size_t len = text_.length();
    const char* s = text_.data();
    while (cursor_ < len) {
        while (cursor_ < len && isOneOf(s[cursor_], delimiters, nd)) ++cursor_;
        if (cursor_ >= len) break;
        size_t end = cursor_;
        // A NUL byte ends a run like a delimiter does.
        while (end < len && s[end] != '\0' && !isOneOf(s[end], delimiters, nd)) ++end;
        if (end == cursor_) {
            ++cursor_;  // standing on a NUL: step over it and skip again
            continue;
        }
        const size_t start = cursor_;
        record(static_cast<long>(end - start));
        cursor_ = end;
        return RWCSubString(text_, start, end - start);
    }
    return RWCSubString(text_, RW_NPOS, 0);
}

RWCSubString RWETokenizer::operator()() {
    return (*this)(defaultDelimiters);
}

int RWETokenizer::nextInt(const char* delimiters) {
    const RWCSubString token = (*this)(delimiters);
    if (token.isNull()) return 0;
    return rwLeadingInt(std::string(token.view()).c_str());
}

double RWETokenizer::nextDouble(const char* delimiters) {
    const RWCSubString token = (*this)(delimiters);
    if (token.isNull()) return 0.0;
    return std::atof(std::string(token.view()).c_str());
}

int RWETokenizer::advance(const char* chars) {
    if (!chars || atEnd()) return 0;
    if (!isOneOf(text_.data()[cursor_], chars, std::strlen(chars))) return 0;
    ++cursor_;
    return 1;
}

void RWETokenizer::rewind() {
    if (historyCount_ == 0) return;
    const long step = history_[--historyCount_];
    const long back = static_cast<long>(cursor_) - step;
    cursor_ = back < 0 ? 0 : std::min(static_cast<size_t>(back), text_.length());
}

void RWETokenizer::location(unsigned pos) {
    const size_t target = std::min(static_cast<size_t>(pos), text_.length());
    record(static_cast<long>(target) - static_cast<long>(cursor_));
    cursor_ = target;
}

RWEString Tokenizer::next(const char separator) {
    const size_t len = text_.length();
    const char* s = text_.data();
    if (cursor_ >= len) {
        if (first_)
            first_ = 0;
        else
            done_ = 1;
        return RWEString();
    }
    if (first_) {
        first_ = 0;
    } else if (s[cursor_] == separator) {
        ++cursor_;
        if (skipRepeats_)
            while (cursor_ < len && s[cursor_] == separator) ++cursor_;
    }
    const size_t start = cursor_;
    while (cursor_ < len && s[cursor_] != separator) ++cursor_;
    return RWEString(s + start, cursor_ - start);
}

CvTokenizer::~CvTokenizer() = default;
CvStringTokenizer::~CvStringTokenizer() = default;

RWEString CvStringTokenizer::next() {
    RWEString field = tokenizer_.next(separator_);
    field.transposeInPlace(substitute_, separator_);
    return field;
}

CvMappedFileTokenizer::CvMappedFileTokenizer(const RWEString& path, char separator, int skipRepeats)
    : path_(path), skipRepeats_(skipRepeats), separator_(separator) {
    classes_[static_cast<unsigned char>('\n')] = lineEnd;
    classes_[0] = nul;
    classes_[static_cast<unsigned char>(separator)] = separatorClass;

    const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raiseFileError("Error opening file: ", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        raiseFileError("Error reading the status of file: ", path, err);
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ == 0) {
        // Nothing to map: a file without lines.
        ::close(fd);
        good_ = 1;
        done_ = 1;
        endOfLine_ = 1;
        return;
    }
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    const int err = errno;
    ::close(fd);  // the mapping stays valid without the descriptor
    if (map == MAP_FAILED) raiseFileError("Error trying to mmap file: ", path, err);
    data_ = static_cast<const char*>(map);
    good_ = 1;
}

CvMappedFileTokenizer::~CvMappedFileTokenizer() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
}

RWEString CvMappedFileTokenizer::next() {
    if (!data_ || pos_ >= size_ || data_[pos_] == '\0') {
        endOfLine_ = 1;
        done_ = 1;
        return RWEString();
    }
    if (lineStart_) {
        lineStart_ = 0;  // a field starts right at the line start, even a separator
    } else if (data_[pos_] == separator_) {
        ++pos_;
        if (skipRepeats_)
            while (pos_ < size_ && data_[pos_] == separator_) ++pos_;
    }
    if (pos_ >= size_) {
        endOfLine_ = 1;
        return RWEString();
    }
    const unsigned char c = static_cast<unsigned char>(data_[pos_]);
    if (classes_[c] != ordinary) {
        endOfLine_ = endsLine(c) ? 1 : 0;
        return RWEString();
    }
    const size_t start = pos_;
    while (pos_ < size_ && classes_[static_cast<unsigned char>(data_[pos_])] == ordinary) ++pos_;
    endOfLine_ =
        (pos_ < size_ && classes_[static_cast<unsigned char>(data_[pos_])] == separatorClass) ? 0
                                                                                              : 1;
    return RWEString(data_ + start, pos_ - start);
}

void CvMappedFileTokenizer::nextLine() {
    if (!data_) {
        endOfLine_ = 1;
        done_ = 1;
        return;
    }
    while (pos_ < size_ && !endsLine(static_cast<unsigned char>(data_[pos_]))) ++pos_;
    if (pos_ < size_) ++pos_;  // over the line end
    endOfLine_ = 0;
    lineStart_ = 1;
    if (pos_ >= size_) {
        endOfLine_ = 1;
        done_ = 1;
    }
}
