// The text record format of package data (AsciiRepository) and its byte source and sink
// (IOStreamRepository): data files, filter command output, caller streams, output files.
//
// A record is one line ended by the terminator (newline); fields are separated by the
// attribute separator (ATTRIBUTE_SEPARATOR, else a tab; reading splits at its first
// character). Two null conventions: by default a null is an empty field; with
// GATEWAY_USE_CHAR_AS_NULL it is one blank and runs of separators count as one. String
// values holding the terminator or the separator are written with BEL and ACK in their
// places, and BEL and ACK read back as terminator and separator. Empty lines and lines
// starting with '#' are skipped unless GATEWAY_READ_HASH is set.
//
// Lines longer than maxLineLength are refused whole (an error naming the file and line),
// and a last line without its terminator is not loaded but leaves a warning.
#pragma once

#include <iosfwd>
#include <memory>

#include "oldgateway/repository.h"

class Attribute;
class Tokenizer;

class AsciiRepository : public RepositoryImp {
  public:
    AsciiRepository();
    ~AsciiRepository() override;

    int isReadable() override { return _readable; }
    void read(AttributeDef& def, AttDate& value) override;
    void read(AttributeDef& def, AttTime& value) override;
    void read(AttributeDef& def, AttDouble& value) override;
    void read(AttributeDef& def, AttInt& value) override;
    void read(AttributeDef& def, AttString& value) override;
    void read(AttributeDef& def, AttRelationMany& value) override;
    void read(AttributeDef& def, AttRelationOne& value) override;
    int isWriteable() override { return _writeable; }
    void write(AttributeDef& def, AttDate& value) override;
    void write(AttributeDef& def, AttTime& value) override;
    void write(AttributeDef& def, AttDouble& value) override;
    void write(AttributeDef& def, AttInt& value) override;
    void write(AttributeDef& def, AttString& value) override;
    void write(AttributeDef& def, AttRelationMany& value) override;
    void write(AttributeDef& def, AttRelationOne& value) override;
    int remove(AttributeFactory& package) override;
    int remove(AttributeDictionary& object) override;
    void dictionaryHeader(const char* prefix) override;
    void dictionaryTerminator(char terminator) override;
    void serverRepository(int on) override { _serverMode = on != 0; }

    virtual void writeString(const RWCString& text) = 0;
    virtual void writeValue(Attribute& value) = 0;

    // In the blank convention the one-blank text, else the empty text.
    static bool isNullToken(const RWEString& text);
    // GATEWAY_USE_CHAR_AS_NULL (read once at start).
    static int useCharAsNull();
    static const RWEString _nullAttribute;
    // The longest record line read; a longer one is refused whole.
    static constexpr size_t maxLineLength = 8191;

  protected:
    // Reads the next record from `in` into the members (record prefix removed, fields
    // tokenized); false at the end of the input. `source` names the input in messages.
    bool prepareRecord(std::istream& in, const RWEString& source);
    // The field separator before every field but the first of a record.
    void separate();
    void updateReplaceChars();

    RWEString _line;
    bool _readable = false;
    bool _writeable = false;
    bool _serverMode = false;
    std::unique_ptr<Tokenizer> _tokenizer;
    int _firstField = 1;
    RWEString _recordHeader;
    char _terminator = '\n';
    RWEString _replacementChars;
    RWEString _specialChars;
    long _lineNumber = 0;

  private:
    // The next field for a value of `kind`; false (the value made invalid by the caller,
    // the error recorded) when the record has none left. `isNull` tells a null field or a
    // NOREAD definition, whose default the caller takes.
    bool nextField(AttributeDef& def, const char* kind, RWEString& field, bool& isNull);
    // One value: its field, or (null field, NOREAD) its default or null.
    template <class V, class FromDefault, class FromField>
    void readValue(AttributeDef& def, V& value, const char* kind, FromDefault fromDefault,
                   FromField fromField);
    template <class V>
    void writeField(V& value);
};

class IOStreamRepository : public AsciiRepository {
  public:
    IOStreamRepository(int applyMetadata, int headerInStream);
    ~IOStreamRepository() override;

    int preRead(AttributeFactory& package) override;
    int postRead(AttributeFactory& package) override;
    int preRead(std::istream* in) override;
    int postRead() override;
    int preRead(AttributeDictionary& object) override;
    int postRead(AttributeDictionary& object) override;
    int preWrite(AttributeFactory& package) override;
    int postWrite(AttributeFactory& package) override;
    int preWrite(std::ostream* out) override;
    int postWrite() override;
    int preWrite(AttributeDictionary& object) override;
    int postWrite(AttributeDictionary& object) override;
    int writeNull() override;
    int hasDeleteList() override { return _headerInStream && _applyMetadata; }
    // The input could not be had or was refused (a bad record is no failed read).
    int readFailed() override { return _readFailed ? 1 : 0; }
    FormFileEntry* header() override { return _headerEntry.get(); }
    void writeString(const RWCString& text) override;
    void writeValue(Attribute& value) override;

    // The package's input: its filter command's output when it has a CONDITION (the
    // data file name substituted for "%f" as one quoted shell word), else its data file.
    // Null (with the error recorded) when there is none.
    std::istream* getistream(AttributeFactory& package);

    // A file name as one single-quoted shell word.
    static RWEString shellQuoted(const RWEString& text);

  protected:
    // Whether delete lists of the header apply (a command repository decides per run).
    void applyMetadata(bool on) { _applyMetadata = on; }
    bool headerInStream() const { return _headerInStream; }
    void readFailed(bool failed) { _readFailed = failed; }

  private:
    void readHeader();
    void releaseInput();

    bool _ownsInput = true;
    bool _applyMetadata;
    bool _headerInStream;
    std::istream* _input = nullptr;
    std::ostream* _output = nullptr;
    std::unique_ptr<std::ostream> _ownedOutput;
    std::unique_ptr<FormFileEntry> _headerEntry;
    RWEString _source;
    bool _readFailed = false;
};
