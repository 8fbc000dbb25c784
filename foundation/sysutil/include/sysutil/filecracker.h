// FileCracker: the buffered field reader under the loader's record parser and the token
// readers. It cuts its input into delimited, fixed-width or pattern-matched fields, reads
// lines and characters, and reports a status for every read instead of throwing. The
// input itself comes from a subclass through fillBuffer.
#pragma once

#include <cstddef>
#include <memory>

class RWEString;
class RWCRegexp;

class FileCracker {
  public:
    enum FieldStatus {
        NoInput = 2,     // the input brought nothing (time-out or read failure); nothing consumed
        GotField = 1,    // a field of at least one character
        EmptyField = 0,  // an empty field, or a fixed-width or pattern field cut off by the
                         // end of the data (dropped)
        EndOfLine = -1,  // at a newline: no more fields on this line
        EndOfData = -2,  // at the end of the data
        // The field or line outgrew the largest buffer allowed (setMaxCapacity): nothing
        // is consumed and nextLine skips the line. Also a field that did not fit the
        // caller's array (consumed).
        FieldTooLong = -3
    };

    static constexpr int initialCapacity = 4096;
    static constexpr int defaultMaxCapacity = 1 << 20;

    FileCracker(const char* delimiters, int eatWhiteAfterNewline);
    virtual ~FileCracker();
    FileCracker(const FileCracker&) = delete;
    FileCracker& operator=(const FileCracker&) = delete;

    // Whether the input can still deliver data.
    virtual int isValid() = 0;

    // Every character of `delimiters` but newline ends a delimited field (null: none).
    void setFieldDelimiters(const char* delimiters);
    // Fixed-width mode while the stored count is above 0 (the count is kept below the
    // capacity). Returns the stored count.
    int setNextFieldCharacterCount(int count);
    // Regular-expression mode with `pattern`; null ends it. Returns 0 when the pattern
    // does not compile (no expression is then set), else 1.
    int setNextFieldRegexp(const char* pattern);

    FieldStatus nextField(RWEString& out, int timeoutSeconds = 0);
    // Copies the field and a terminating zero into out[0 .. outSize-1]. A field that does
    // not fit is consumed, `out` gets the empty text and the result is FieldTooLong.
    FieldStatus nextField(char* out, size_t outSize, int timeoutSeconds = 0);
    FieldStatus nextField(char& out, int timeoutSeconds = 0);
    // Numbers read from the field's own characters as by atoi/atol (clamped to the
    // type's range) and atof; 0 when there is no field.
    FieldStatus nextField(int& out, int timeoutSeconds = 0);
    FieldStatus nextField(long& out, int timeoutSeconds = 0);
    FieldStatus nextField(double& out, int timeoutSeconds = 0);
    FieldStatus nextField(float& out, int timeoutSeconds = 0);
    FieldStatus skipField(int timeoutSeconds = 0);

    // Skips past the next newline (then blanks when eatWhiteAfterNewline was given).
    FieldStatus nextLine(int timeoutSeconds = 0);
    // The rest of the current line without its newline, which stays for nextLine.
    FieldStatus getNextLine(RWEString& out, int timeoutSeconds = 0);
    // Skips blanks other than newline.
    FieldStatus eatWhite(int timeoutSeconds = 0);
    // The next character as a signed byte (consumed or not); -1 at the end of the data.
    int getCharacter();
    int peekCharacter();

    // Grows the buffer to `size` characters when that is more than the capacity.
    void reallocateBuffer(int size);
    // Moves the text from `start` on to the front of the buffer.
    void washBuffer();

    // A field or line may grow the buffer up to this many characters (at least the
    // current capacity); beyond it the read ends with FieldTooLong.
    void setMaxCapacity(int size);
    int maxCapacity() const { return maxCapacity_; }
    int capacity() const { return capacity_; }

    // Where the reader stands, for messages with line and column.
    int lineNumber() const { return lineNumber_; }
    int lastNewline() const { return lastNewline_; }
    int start() const { return start_; }
    int pos() const { return pos_; }
    int next() const { return next_; }
    char lastDelimiter() const { return lastDelimiter_; }
    // Whether every buffered character has been read.
    int bufferUsedUp() const { return (next_ > pos_ ? next_ : pos_) >= end_ ? 1 : 0; }
    // The buffered text; the current field is [start(), pos()).
    const char* buffer() const { return buffer_.get(); }

    // Where the current line begins in the input: the number of characters before it.
    long long lineStartOffset() const { return consumed_ + lastNewline_ + 1; }
    // No fixed width, expression or open quote set for the next field.
    bool plainFieldState() const { return characterCount_ == 0 && !expression_ && !inQuote_; }
    // The same delimiters, white-space rule and field size limit as the other's.
    bool sameFieldSettings(const FileCracker& other) const;
    // The other's delimiters and field size limit.
    void copyFieldSettings(const FileCracker& other);
    // Counts the changes of the delimiters and the field size limit.
    unsigned settingsChanges() const { return settingsChanges_; }
    void setLineNumber(int line) { lineNumber_ = line; }
    int eatsWhiteAfterNewline() const { return eatWhiteAfterNewline_; }
    // Reads on line by line (nextLine) to the line that begins at `offset`, which then
    // counts as line `line`; false when no line begins there.
    bool skipToLine(long long offset, int line);

  protected:
    // Brings more input into the buffer; called only when the scan has reached `end_`.
    // With timeoutSeconds above 0 it may wait that long and returns NoInput when nothing
    // came. Otherwise it calls washBuffer(), reads at most capacity_ - pos_ characters to
    // buffer()+pos_, sets end_ = pos_ + the number read, stores a zero at end_, and
    // returns GotField when it read something or the input has ended, NoInput when
    // nothing could be read for another reason.
    virtual FieldStatus fillBuffer(int timeoutSeconds) = 0;

    char* data() { return buffer_.get(); }

    int capacity_ = initialCapacity;
    int end_ = 0;
    int pos_ = 0;

  private:
    FieldStatus scan(int timeoutSeconds);
    FieldStatus scanDelimited(int timeoutSeconds);
    FieldStatus scanFixed(int timeoutSeconds);
    FieldStatus scanRegexp(int timeoutSeconds);
    FieldStatus finishPositional(int countFrom);
    FieldStatus refill(int timeoutSeconds);
    FieldStatus fill(int timeoutSeconds);
    void advance();
    void compactQuotedField(int quoteAtStart);
    void discardBuffer();
    int fieldLength() const { return pos_ - start_; }

    std::unique_ptr<char[]> buffer_;
    // The input's characters dropped from the front of the buffer so far.
    long long consumed_ = 0;
    unsigned settingsChanges_ = 0;
    int start_ = 0;
    int next_ = 0;
    int eatWhiteAfterNewline_;
    int inQuote_ = 0;
    char lastDelimiter_ = 0;
    int lineNumber_ = 1;
    int lastNewline_ = -1;
    int characterCount_ = 0;
    int maxCapacity_ = defaultMaxCapacity;
    std::unique_ptr<RWCRegexp> expression_;
    // Characters that stop a delimited scan outside and inside double quotes.
    unsigned char stop_[256];
    unsigned char stopQuoted_[256];
};
