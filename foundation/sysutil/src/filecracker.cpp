#include "sysutil/filecracker.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/regexp.h"
#include "kitext/rwestring.h"
#include "kit/leadingnumber.h"

namespace {

// White space that eatWhite passes over: the C locale's blanks without the newline.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Runs `convert` over a zero-terminated copy of text[0 .. len-1], so that a number
// conversion never reads past the field.
template <class T, class Convert>
T convertField(const char* text, int len, Convert convert) {
    char small[64];
    if (len < static_cast<int>(sizeof small)) {
        std::memcpy(small, text, static_cast<size_t>(len));
        small[len] = '\0';
        return convert(small);
    }
    std::string copy(text, static_cast<size_t>(len));
    return convert(copy.c_str());
}

long toLong(const char* s) {
    return rwLeadingLong(s);
}

int toInt(const char* s) {
    return rwLeadingInt(s);
}

double toDouble(const char* s) {
    return std::strtod(s, nullptr);
}

}  // namespace

FileCracker::FileCracker(const char* delimiters, int eatWhiteAfterNewline)
    : buffer_(new char[initialCapacity + 1]), eatWhiteAfterNewline_(eatWhiteAfterNewline) {
    buffer_[0] = '\0';
    setFieldDelimiters(delimiters);
}

FileCracker::~FileCracker() = default;

void FileCracker::setFieldDelimiters(const char* delimiters) {
    ++settingsChanges_;
    std::memset(stop_, 0, sizeof stop_);
    std::memset(stopQuoted_, 0, sizeof stopQuoted_);
    for (const char* d = delimiters; d && *d; ++d)
        if (*d != '\n') stop_[static_cast<unsigned char>(*d)] = 1;
    for (unsigned char c : {'\n', '\0', '"'}) stop_[c] = stopQuoted_[c] = 1;
    stopQuoted_[static_cast<unsigned char>('\\')] = 1;
}

int FileCracker::setNextFieldCharacterCount(int count) {
    characterCount_ = count >= capacity_ ? capacity_ - 1 : count;
    if (characterCount_ > 0) expression_.reset();
    return characterCount_;
}

int FileCracker::setNextFieldRegexp(const char* pattern) {
    expression_.reset();
    if (!pattern) return 1;
    characterCount_ = 0;
    auto re = std::make_unique<RWCRegexp>(pattern);
    if (re->status() != RWCRegexp::OK) return 0;
    expression_ = std::move(re);
    return 1;
}

bool FileCracker::sameFieldSettings(const FileCracker& other) const {
    return eatWhiteAfterNewline_ == other.eatWhiteAfterNewline_ && maxCapacity_ == other.maxCapacity_ &&
           std::memcmp(stop_, other.stop_, sizeof stop_) == 0 &&
           std::memcmp(stopQuoted_, other.stopQuoted_, sizeof stopQuoted_) == 0;
}

void FileCracker::copyFieldSettings(const FileCracker& other) {
    std::memcpy(stop_, other.stop_, sizeof stop_);
    std::memcpy(stopQuoted_, other.stopQuoted_, sizeof stopQuoted_);
    maxCapacity_ = std::max(other.maxCapacity_, capacity_);
    ++settingsChanges_;
}

bool FileCracker::skipToLine(long long offset, int line) {
    while (lineStartOffset() < offset) {
        const FieldStatus st = nextLine(0);
        if (st == NoInput || st == FieldTooLong) return false;
        if (st == EndOfData && lineStartOffset() < offset) return false;
    }
    if (lineStartOffset() != offset) return false;
    lineNumber_ = line;
    return true;
}

void FileCracker::setMaxCapacity(int size) {
    ++settingsChanges_;
    maxCapacity_ = std::max(size, capacity_);
}

void FileCracker::reallocateBuffer(int size) {
    if (size <= capacity_) return;
    std::unique_ptr<char[]> grown(new char[static_cast<size_t>(size) + 1]);
    std::memcpy(grown.get(), buffer_.get(), static_cast<size_t>(end_) + 1);
    buffer_ = std::move(grown);
    capacity_ = size;
    if (capacity_ > maxCapacity_) {
        maxCapacity_ = capacity_;
        ++settingsChanges_;
    }
}

void FileCracker::washBuffer() {
    if (start_ == 0) return;
    std::memmove(buffer_.get(), buffer_.get() + start_, static_cast<size_t>(end_ - start_) + 1);
    consumed_ += start_;
    pos_ -= start_;
    end_ -= start_;
    lastNewline_ -= start_;
    start_ = 0;
    next_ = 0;
}

void FileCracker::advance() {
    if (next_ > start_) start_ = pos_ = next_;
}

void FileCracker::discardBuffer() {
    consumed_ += end_;
    lastNewline_ -= end_;
    end_ = start_ = pos_ = next_ = 0;
    buffer_[0] = '\0';
}

// Asks the input for more data once the scan has reached end_. A buffer filled by the
// current field alone is grown first, so that a long field cannot stall the reader.
FileCracker::FieldStatus FileCracker::refill(int timeoutSeconds) {
    if (end_ - start_ >= capacity_) {
        if (capacity_ >= maxCapacity_) return FieldTooLong;
        reallocateBuffer(static_cast<int>(std::min<long>(2L * capacity_, maxCapacity_)));
    }
    return fill(timeoutSeconds);
}

// fillBuffer with the buffer's end re-checked, so that the scans can rely on the zero
// at end_.
FileCracker::FieldStatus FileCracker::fill(int timeoutSeconds) {
    FieldStatus st = fillBuffer(timeoutSeconds);
    end_ = std::clamp(end_, pos_, capacity_);
    buffer_[end_] = '\0';
    return st;
}

FileCracker::FieldStatus FileCracker::scan(int timeoutSeconds) {
    advance();
    if (expression_) return scanRegexp(timeoutSeconds);
    if (characterCount_ > 0) return scanFixed(timeoutSeconds);
    return scanDelimited(timeoutSeconds);
}

// The buffer is not changed while the field is scanned, so that a field interrupted by
// NoInput can be scanned again from its beginning with the quote state it began with.
// Once the field has ended, its quotes (and the backslashes inside quotes) are removed.
FileCracker::FieldStatus FileCracker::scanDelimited(int timeoutSeconds) {
    const int quoteAtStart = inQuote_;
    int r = start_;
    int removed = 0;
    bool inputEnded = false;
    for (;;) {
        const auto* b = reinterpret_cast<const unsigned char*>(buffer_.get());
        const unsigned char* stops = inQuote_ ? stopQuoted_ : stop_;
        while (!stops[b[r]]) ++r;
        if (r == end_) {
            if (inputEnded) break;
            pos_ = r;
            const int held = end_ - start_;
            FieldStatus st = refill(timeoutSeconds);
            if (st == NoInput || st == FieldTooLong) {
                inQuote_ = quoteAtStart;
                pos_ = next_ = start_;
                return st;
            }
            r = pos_;
            if (end_ - start_ == held) inputEnded = true;
            continue;
        }
        const char c = static_cast<char>(b[r]);
        if (c == '"') {
            inQuote_ = !inQuote_;
        } else if (c != '\\') {
            break;  // a delimiter, a newline or a zero byte ends the field
        }
        ++removed;
        ++r;
    }
    pos_ = r;
    if (removed) compactQuotedField(quoteAtStart);

    char* buf = buffer_.get();
    if (buf[start_] == '\n' || start_ == end_) {
        next_ = start_;
        return start_ == end_ ? EndOfData : EndOfLine;
    }
    lastDelimiter_ = buf[pos_];
    if (pos_ == end_) {
        // The data ended after this field (a last line without newline): deliver it; the
        // next scan gives EndOfData.
        lastDelimiter_ = 0;
        next_ = pos_;
        return pos_ > start_ ? GotField : EmptyField;
    }
    next_ = buf[pos_] == '\n' ? pos_ : pos_ + 1;
    return pos_ > start_ ? GotField : EmptyField;
}

// Removes the quotes of the field [start_, pos_) (and the backslashes inside quotes) by
// moving the field's own characters towards pos_; start_ follows them.
void FileCracker::compactQuotedField(int quoteAtStart) {
    char* buf = buffer_.get();
    int w = start_;
    int q = quoteAtStart;
    for (int i = start_; i < pos_; ++i) {
        const char c = buf[i];
        if (c == '"') {
            q = !q;
        } else if (!(q && c == '\\')) {
            buf[w++] = c;
        }
    }
    const int gap = pos_ - w;
    std::memmove(buf + start_ + gap, buf + start_, static_cast<size_t>(w - start_));
    start_ += gap;
}

FileCracker::FieldStatus FileCracker::scanFixed(int timeoutSeconds) {
    const int count = characterCount_;
    bool inputEnded = false;
    // A slow input may deliver less than asked: refill until the field is complete or
    // the input has ended.
    while (start_ + count >= end_ && !inputEnded) {
        pos_ = end_;
        const int held = end_ - start_;
        FieldStatus st = refill(timeoutSeconds);
        if (st == NoInput || st == FieldTooLong) {
            pos_ = next_ = start_;
            return st;
        }
        if (end_ - start_ == held) inputEnded = true;
    }
    pos_ = std::min(start_ + count, end_);
    return finishPositional(start_);
}

FileCracker::FieldStatus FileCracker::scanRegexp(int timeoutSeconds) {
    bool inputEnded = false;
    size_t len = 0;
    size_t at = RW_NPOS;
    for (;;) {
        const size_t held = static_cast<size_t>(end_ - start_);
        at = expression_->index(buffer_.get() + start_, held, &len, 0);
        const bool complete = at != RW_NPOS && at + len < held;
        // Without any match in a full buffer, more input is not looked for: the search
        // would otherwise pull the whole input into memory.
        if (complete || inputEnded || (at == RW_NPOS && end_ - start_ >= capacity_)) break;
        pos_ = end_;
        FieldStatus st = refill(timeoutSeconds);
        if (st == NoInput || st == FieldTooLong) {
            pos_ = next_ = start_;
            return st;
        }
        if (static_cast<size_t>(end_ - start_) == held) inputEnded = true;
    }
    if (at == RW_NPOS) {
        // No match: nothing is consumed; the caller sees where the reader stands.
        pos_ = start_;
        return finishPositional(start_);
    }
    // The text passed over before the match is consumed with it.
    const int countFrom = start_;
    start_ += static_cast<int>(at);
    pos_ = start_ + static_cast<int>(len);
    return finishPositional(countFrom);
}

// Ends a fixed-width or expression field [start_, pos_); newlines from countFrom up to
// pos_ are counted.
FileCracker::FieldStatus FileCracker::finishPositional(int countFrom) {
    char* buf = buffer_.get();
    if (buf[start_] == '\n' || start_ == end_) {
        next_ = start_;
        return start_ == end_ ? EndOfData : EndOfLine;
    }
    lastDelimiter_ = buf[pos_];
    for (int i = countFrom; i < pos_; ++i) {
        if (buf[i] == '\n') {
            ++lineNumber_;
            lastNewline_ = i;
        }
    }
    next_ = pos_;
    if (pos_ == end_) {
        start_ = pos_;
        return EmptyField;
    }
    return pos_ > start_ ? GotField : EmptyField;
}

FileCracker::FieldStatus FileCracker::nextField(RWEString& out, int timeoutSeconds) {
    FieldStatus st = scan(timeoutSeconds);
    if (st == GotField)
        out.str().assign(buffer_.get() + start_, static_cast<size_t>(fieldLength()));
    else
        out.str().clear();
    return st;
}

FileCracker::FieldStatus FileCracker::nextField(char* out, size_t outSize, int timeoutSeconds) {
    FieldStatus st = scan(timeoutSeconds);
    if (!out || outSize == 0) return st == GotField ? FieldTooLong : st;
    out[0] = '\0';
    if (st != GotField) return st;
    const auto len = static_cast<size_t>(fieldLength());
    if (len >= outSize) return FieldTooLong;
    std::memcpy(out, buffer_.get() + start_, len);
    out[len] = '\0';
    return st;
}

FileCracker::FieldStatus FileCracker::nextField(char& out, int timeoutSeconds) {
    FieldStatus st = scan(timeoutSeconds);
    out = st == GotField ? buffer_[start_] : '\0';
    return st;
}

FileCracker::FieldStatus FileCracker::nextField(int& out, int timeoutSeconds) {
    FieldStatus st = scan(timeoutSeconds);
    out = st == GotField ? convertField<int>(buffer_.get() + start_, fieldLength(), toInt) : 0;
    return st;
}

FileCracker::FieldStatus FileCracker::nextField(long& out, int timeoutSeconds) {
    FieldStatus st = scan(timeoutSeconds);
    out = st == GotField ? convertField<long>(buffer_.get() + start_, fieldLength(), toLong) : 0;
    return st;
}

FileCracker::FieldStatus FileCracker::nextField(double& out, int timeoutSeconds) {
    FieldStatus st = scan(timeoutSeconds);
    out = st == GotField ? convertField<double>(buffer_.get() + start_, fieldLength(), toDouble)
                         : 0.0;
    return st;
}

FileCracker::FieldStatus FileCracker::nextField(float& out, int timeoutSeconds) {
    double d = 0.0;
    FieldStatus st = nextField(d, timeoutSeconds);
    out = static_cast<float>(d);
    return st;
}

FileCracker::FieldStatus FileCracker::skipField(int timeoutSeconds) {
    lastDelimiter_ = 0;
    return scan(timeoutSeconds);
}

FileCracker::FieldStatus FileCracker::nextLine(int timeoutSeconds) {
    inQuote_ = 0;
    lastDelimiter_ = 0;
    advance();
    int from = start_;
    for (;;) {
        char* buf = buffer_.get();
        const void* nl = std::memchr(buf + from, '\n', static_cast<size_t>(end_ - from));
        if (nl) {
            const int at = static_cast<int>(static_cast<const char*>(nl) - buf);
            lastNewline_ = at;
            ++lineNumber_;
            next_ = at + 1;
            return eatWhiteAfterNewline_ ? eatWhite(timeoutSeconds) : GotField;
        }
        discardBuffer();
        FieldStatus st = fill(timeoutSeconds);
        if (st == NoInput) return st;
        if (end_ == 0) {
            next_ = start_;
            return EndOfData;
        }
        from = 0;
    }
}

FileCracker::FieldStatus FileCracker::getNextLine(RWEString& out, int timeoutSeconds) {
    inQuote_ = 0;
    lastDelimiter_ = 0;
    advance();
    bool inputEnded = false;
    for (;;) {
        char* buf = buffer_.get();
        const void* nl = std::memchr(buf + pos_, '\n', static_cast<size_t>(end_ - pos_));
        if (nl) {
            pos_ = static_cast<int>(static_cast<const char*>(nl) - buf);
            break;
        }
        pos_ = end_;
        if (inputEnded) break;
        const int held = end_ - start_;
        FieldStatus st = refill(timeoutSeconds);
        if (st == NoInput) return st;
        if (st == FieldTooLong) {
            pos_ = next_ = start_;
            return st;
        }
        if (end_ - start_ == held) inputEnded = true;
    }
    const char* buf = buffer_.get();
    if (pos_ > start_) {
        out.str().assign(buf + start_, static_cast<size_t>(fieldLength()));
        lastDelimiter_ = buf[pos_];
        next_ = pos_;
        return GotField;
    }
    next_ = pos_;
    if (pos_ == end_) {
        start_ = pos_;
        return EndOfData;
    }
    return EndOfLine;
}

FileCracker::FieldStatus FileCracker::eatWhite(int timeoutSeconds) {
    advance();
    int i = start_;
    for (;;) {
        const char* buf = buffer_.get();
        while (i < end_ && isBlank(buf[i])) ++i;
        if (i < end_) {
            start_ = pos_ = next_ = i;
            return GotField;
        }
        discardBuffer();
        FieldStatus st = fill(timeoutSeconds);
        if (st == NoInput) return st;
        if (end_ == 0) return EndOfData;
        i = 0;
    }
}

int FileCracker::peekCharacter() {
    advance();
    if (start_ >= end_) {
        pos_ = end_;
        refill(0);
        if (start_ >= end_) return -1;
    }
    return static_cast<signed char>(buffer_[start_]);
}

int FileCracker::getCharacter() {
    int c = peekCharacter();
    if (start_ < end_) start_ = pos_ = next_ = start_ + 1;
    return c;
}
