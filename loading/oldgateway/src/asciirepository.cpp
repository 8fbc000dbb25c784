#include "oldgateway/asciirepository.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string_view>
#include <fstream>
#include <iostream>

#include "kitext/tokenizer.h"
#include "lineread.h"
#include "oldgateway/attdatetime.h"
#include "oldgateway/attrelation.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributefactory.h"
#include "settings.h"
#include "sysutil/formfile.h"
#include "sysutil/pipestream.h"

const RWEString AsciiRepository::_nullAttribute(" ");

namespace {
constexpr char BEL = 7;
constexpr char ACK = 6;

void trace(const char* operation, const AttributeDef* def, const RWEString* value) {
    if (!gatewaySettings().trace) return;
    std::cout << "TRACE: " << operation;
    if (def) std::cout << " " << def->name();
    if (value) std::cout << " = " << *value;
    std::cout << std::endl;
}
}  // namespace

AsciiRepository::AsciiRepository() {
    updateReplaceChars();
}

AsciiRepository::~AsciiRepository() = default;

int AsciiRepository::useCharAsNull() {
    return gatewaySettings().charAsNull ? 1 : 0;
}

bool AsciiRepository::isNullToken(const RWEString& text) {
    if (useCharAsNull()) return text == _nullAttribute;
    return text.isNull();
}

void AsciiRepository::updateReplaceChars() {
    _specialChars = RWEString(&_terminator, 1) + Attribute::separator();
    _replacementChars = RWEString("\x07\x06");
}

void AsciiRepository::dictionaryHeader(const char* prefix) {
    _recordHeader = prefix ? prefix : "";
}

void AsciiRepository::dictionaryTerminator(char terminator) {
    _terminator = terminator;
    updateReplaceChars();
}

int AsciiRepository::remove(AttributeFactory&) {
    std::cerr << "Internal Warning: AsciiRepository::remove(AttributeFactory&) not implemented."
              << std::endl;
    return 0;
}

int AsciiRepository::remove(AttributeDictionary&) {
    std::cerr << "Internal Warning: AsciiRepository::remove(AttributeDictionary&) not implemented."
              << std::endl;
    return 0;
}

bool AsciiRepository::prepareRecord(std::istream& in, const RWEString& source) {
    std::string text;
    for (;;) {
        const oldgw::LineRead r = oldgw::readLine(in, _terminator, maxLineLength, text);
        if (r == oldgw::LineRead::end) return false;
        if (r == oldgw::LineRead::partial) {
            // Perhaps a record still being written: not loaded, but not silently either.
            Status::error(Status::WARNING,
                          ("Last line of " + source + " has no line end: not read.").data(),
                          "AsciiRepository::preRead(AttributeDictionary&)");
            return false;
        }
        ++_lineNumber;
        if (r == oldgw::LineRead::tooLong) {
            Status::error(Status::ERROR,
                          RWEString::format("Line %ld of %s is longer than %zu characters: skipped.",
                                            _lineNumber, source.data(), maxLineLength)
                              .data(),
                          "AsciiRepository::preRead(AttributeDictionary&)");
            continue;
        }
        if (!gatewaySettings().readHash && (text.empty() || text[0] == '#')) continue;
        break;
    }
    size_t skip = 0;
    if (!_recordHeader.isNull() && text.compare(0, _recordHeader.length(), _recordHeader.data()) == 0)
        skip = _recordHeader.length();
    _line = RWEString(text.data() + skip, text.size() - skip);
    _tokenizer = std::make_unique<Tokenizer>(_line, useCharAsNull());
    return true;
}

bool AsciiRepository::nextField(AttributeDef& def, const char* kind, RWEString& field, bool& isNull) {
    if (def.noReadApplies()) {
        isNull = true;
        return true;
    }
    const char separator = Attribute::separator().isNull() ? '\t' : Attribute::separator()[0];
    if (_tokenizer) {
        field = _tokenizer->next(separator);
        if (useCharAsNull())
            while (field.isNull() && !_tokenizer->done()) field = _tokenizer->next(separator);
    }
    if (!_tokenizer || _tokenizer->done()) {
        Status::error(Status::ERROR,
                      (RWEString("Cannot set ") + kind + ", " + def.name() + ", from NULL string.").data(),
                      (RWEString("AsciiRepository::read(") + kind + "&)").data());
        return false;
    }
    isNull = isNullToken(field);
    return true;
}

namespace {
void nullWithoutDefault() {
    if (gatewaySettings().trace)
        std::cout << "       Null value in AsciiRepository and no default "
                  << "value specified for attribute." << std::endl;
}
}  // namespace

template <class V, class FromDefault, class FromField>
void AsciiRepository::readValue(AttributeDef& def, V& value, const char* kind,
                                FromDefault fromDefault, FromField fromField) {
    RWEString field;
    bool isNull = false;
    if (!nextField(def, kind, field, isNull)) return value.valid(0);
    if (gatewaySettings().trace)
        trace((RWEString("AsciiRepository::read(") + kind + "&)").data(), &def, &field);
    if (!isNull) return fromField(field);
    if (!def.defaultValueApplies()) {
        nullWithoutDefault();
        return value.isNull(1);
    }
    fromDefault();
}

void AsciiRepository::read(AttributeDef& def, AttDate& value) {
    readValue(
        def, value, "AttDate",
        [&] {
            RWDate d(0UL);
            def.defaultValue(d);
            if (d.julian() == 0) return value.valid(0);
            value.dateVal(def, d);
        },
        [&](const RWEString& field) {
            if (!_serverMode) return value.stringVal(def, field);
            int y = 0, m = 0, d = 0;
            if (std::sscanf(field.data(), "%d/%d/%d", &y, &m, &d) < 3 || y < 0 || m < 1 || m > 12 ||
                d < 1 || d > 31)
                return value.valid(0);
            const RWDate date(static_cast<unsigned>(d), static_cast<unsigned>(m), static_cast<unsigned>(y));
            if (date.julian() == 0) return value.valid(0);
            value.dateVal(def, date);
        });
}

void AsciiRepository::read(AttributeDef& def, AttTime& value) {
    readValue(
        def, value, "AttTime",
        [&] {
            RWTime t(0UL);
            def.defaultValue(t);
            if (t.seconds() == 0) return value.valid(0);
            value.timeVal(def, t);
        },
        [&](const RWEString& field) {
            if (!_serverMode) return value.stringVal(def, field);
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
            if (std::sscanf(field.data(), "%d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 6 ||
                y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || mi < 0 || s < 0)
                return value.valid(0);
            const RWDate date(static_cast<unsigned>(d), static_cast<unsigned>(mo),
                              static_cast<unsigned>(y));
            const RWTime time(date, static_cast<unsigned>(h), static_cast<unsigned>(mi),
                              static_cast<unsigned>(s));
            if (date.julian() == 0 || time.seconds() == 0) return value.valid(0);
            value.timeVal(def, time);
        });
}

void AsciiRepository::read(AttributeDef& def, AttDouble& value) {
    readValue(
        def, value, "AttDouble",
        [&] {
            double d = 0.0;
            def.defaultValue(d);
            value.doubleVal(def, d);
        },
        [&](const RWEString& field) { value.stringVal(def, field); });
}

void AsciiRepository::read(AttributeDef& def, AttInt& value) {
    readValue(
        def, value, "AttInt",
        [&] {
            int n = 0;
            def.defaultValue(n);
            value.intVal(def, n);
        },
        [&](const RWEString& field) { value.stringVal(def, field); });
}

void AsciiRepository::read(AttributeDef& def, AttString& value) {
    readValue(
        def, value, "AttString",
        [&] {
            RWEString d;
            def.defaultValue(d);
            if (d.isNull()) return value.isNull(1);
            value.stringVal(def, d);
        },
        [&](const RWEString& field) {
            const char separator = Attribute::separator().isNull() ? '\t' : Attribute::separator()[0];
            std::string text(field.data(), field.length());
            for (char& c : text) {
                if (c == BEL)
                    c = _terminator;
                else if (c == ACK)
                    c = separator;
            }
            value.stringVal(def, RWEString(text.data(), text.size()));
        });
}

void AsciiRepository::read(AttributeDef& def, AttRelationMany& value) {
    readValue(
        def, value, "AttRelationMany",
        [&] {
            RWEString d;
            def.defaultValue(d);
            value.extractRelations(d);
        },
        [&](const RWEString& field) { value.extractRelations(field); });
}

void AsciiRepository::read(AttributeDef& def, AttRelationOne& value) {
    readValue(
        def, value, "AttRelationOne",
        [&] {
            RWEString d;
            def.defaultValue(d);
            value.extractRelation(d);
        },
        [&](const RWEString& field) { value.extractRelation(field); });
}

// --- Writing -------------------------------------------------------------------------------

void AsciiRepository::separate() {
    if (_firstField)
        _firstField = 0;
    else
        writeString(Attribute::separator());
}

template <class V>
void AsciiRepository::writeField(V& value) {
    separate();
    if (!useCharAsNull() && (!value.valid() || value.isNull())) return;
    writeValue(value);
}

void AsciiRepository::write(AttributeDef&, AttDate& value) {
    writeField(value);
}
void AsciiRepository::write(AttributeDef&, AttTime& value) {
    writeField(value);
}
void AsciiRepository::write(AttributeDef&, AttDouble& value) {
    writeField(value);
}
void AsciiRepository::write(AttributeDef&, AttInt& value) {
    writeField(value);
}
void AsciiRepository::write(AttributeDef&, AttRelationMany& value) {
    writeField(value);
}
void AsciiRepository::write(AttributeDef&, AttRelationOne& value) {
    writeField(value);
}

void AsciiRepository::write(AttributeDef&, AttString& value) {
    if (!value.valid() || value.isNull()) return writeField(value);
    const RWEString& raw = value.getEString();
    if (std::string_view(raw.data(), raw.length()).find_first_of(
            std::string_view(_specialChars.data(), _specialChars.length())) == std::string_view::npos)
        return writeField(value);
    separate();
    std::string text(value.valueAsString().data());
    for (char& c : text) {
        if (c == _terminator)
            c = BEL;
        else if (std::string_view(Attribute::separator().data()).find(c) != std::string_view::npos)
            c = ACK;
    }
    writeString(RWCString(text.data(), text.size()));
}

// --- IOStreamRepository --------------------------------------------------------------------

IOStreamRepository::IOStreamRepository(int applyMetadata, int headerInStream)
    : _applyMetadata(applyMetadata != 0), _headerInStream(headerInStream != 0) {}

IOStreamRepository::~IOStreamRepository() {
    releaseInput();
}

void IOStreamRepository::releaseInput() {
    if (_ownsInput) delete _input;
    _input = nullptr;
}

RWEString IOStreamRepository::shellQuoted(const RWEString& text) {
    std::string out = "'";
    for (size_t i = 0; i < text.length(); ++i) {
        if (text[i] == '\'')
            out += "'\\''";
        else
            out += text[i];
    }
    out += "'";
    return RWEString(out.data(), out.size());
}

namespace {
FormFileEntry* child(FormFileEntry& entry, const char* name) {
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry* c = entry.entry(i);
        if (c && c->name() == name) return c;
    }
    return nullptr;
}
}  // namespace

int IOStreamRepository::preRead(AttributeFactory& package) {
    trace("IOStreamRepository::preRead(AttributeFactory&)", nullptr, nullptr);
    int result = 0;
    if (_applyMetadata) {
        if (_headerEntry && _headerEntry->name() == "METADATA") {
            if (child(*_headerEntry, "DELETE_ALL")) {
                package.preUpdateDeleteDictionaries(nullptr);
            } else if (FormFileEntry* deleted = child(*_headerEntry, "DELETED")) {
                std::vector<RWEString> ids;
                for (int i = 0; i < deleted->numberOfStrings(); ++i)
                    ids.emplace_back(static_cast<const RWCString&>(deleted->string(i)));
                package.preUpdateDeleteDictionaries(&ids);
            }
        } else if (!_headerEntry || _headerEntry->name().isNull()) {
            Status::error(Status::ERROR, "Repository has read no header", "IOStreamRepository::preRead(af)");
            _readFailed = true;
            result = 1;
        }
    }
    if (!_input) {
        _input = getistream(package);
        if (!_input) _readFailed = true;
        _ownsInput = true;
        _readable = _input && _input->good();
    }
    _lineNumber = 0;
    return result;
}

int IOStreamRepository::postRead(AttributeFactory& package) {
    trace("IOStreamRepository::postRead(AttributeFactory&)", nullptr, nullptr);
    if (_ownsInput) releaseInput();
    _headerEntry.reset();
    _readable = false;
    return RepositoryImp::postRead(package);
}

void IOStreamRepository::readHeader() {
    _headerEntry = std::make_unique<FormFileEntry>();
    // Only an input that opens with an entry has a header; records are left alone.
    std::istream& in = *_input;
    while (in.good() && std::isspace(in.peek())) in.get();
    if (in.peek() != '(') return;
    // Referenced sub-files are not read: the header comes from outside.
    _headerEntry->shallowRead(in);
    // The rest of the header's line is no record.
    while (in.good() && in.peek() != _terminator && std::isspace(in.peek())) in.get();
    if (in.good() && in.peek() == _terminator) in.get();
    in.clear(in.rdstate() & ~std::ios::failbit);
}

int IOStreamRepository::preRead(std::istream* in) {
    trace("IOStreamRepository::preRead(istream*)", nullptr, nullptr);
    _readable = false;
    _readFailed = false;
    if (in && in->good()) {
        if (_ownsInput) releaseInput();
        _input = in;
        _readable = true;
        _ownsInput = false;
        _source = "input stream";
    }
    if (_headerInStream && _input) {
        readHeader();
        if (_headerEntry->name() == "ERROR") {
            RWEString message;
            if (_headerEntry->numberOfStrings() > 0)
                message = static_cast<const RWCString&>(_headerEntry->string(0));
            Status::error(Status::ERROR, message.data(), "IOStreamRepository::preRead(stream)");
            _readFailed = true;
            return 1;
        }
    }
    return 0;
}

int IOStreamRepository::postRead() {
    trace("IOStreamRepository::postRead()", nullptr, nullptr);
    if (!_ownsInput) _input = nullptr;
    _ownsInput = true;
    _readable = false;
    return 0;
}

int IOStreamRepository::preRead(AttributeDictionary&) {
    if (!_input || !prepareRecord(*_input, _source)) _readable = false;
    return 0;
}

int IOStreamRepository::postRead(AttributeDictionary&) {
    return 0;
}

std::istream* IOStreamRepository::getistream(AttributeFactory& package) {
    const char* place = "IOStreamRepository::getistream(AttributeFactory&)";
    const RWEString& file = package.dataFileName();
    std::unique_ptr<std::istream> in;
    if (!package.condition().isNull()) {
        // A filter command: the data file goes in as one quoted word.
        std::string command(package.condition().data(), package.condition().length());
        const size_t at = command.find("%f");
        if (at != std::string::npos) {
            const RWEString quoted = shellQuoted(file);
            command.replace(at, 2, quoted.data(), quoted.length());
        }
        _source = RWEString("the output of ") + RWEString(command.data(), command.size());
        in = std::make_unique<PipeIFStream>(command.c_str());
    } else {
        if (package.checkDataFile(file) != 0) {
            Status::error(Status::ERROR,
                          ("AttributeFactory::checkDataFile failed for file " + file +
                           " during IOStreamRepository::getistream.")
                              .data(),
                          place);
            return nullptr;
        }
        struct stat st {};
        if (::stat(file.data(), &st) != 0 || !S_ISREG(st.st_mode)) {
            Status::error(Status::ERROR,
                          ("IOStreamRepository data file, " + file + ", is not a valid file.").data(), place);
            return nullptr;
        }
        _source = file;
        in = std::make_unique<std::ifstream>(file.data(), std::ios::binary);
    }
    if (!in->good()) {
        Status::error(Status::ERROR,
                      ("Problem opening input stream for Factory " + package.name() +
                       " during IOStreamRepository::getistream.")
                          .data(),
                      place);
        return nullptr;
    }
    return in.release();
}

int IOStreamRepository::preWrite(AttributeFactory& package) {
    trace("IOStreamRepository::preWrite(AttributeFactory&)", nullptr, nullptr);
    _writeable = false;
    if (_output == _ownedOutput.get()) _output = nullptr;
    _ownedOutput.reset();
    auto out = std::make_unique<std::ofstream>(package.dataFileName().data(),
                                               std::ios::binary | std::ios::trunc);
    if (!out->good()) {
        Status::error(Status::ERROR,
                      ("Problem opening output stream for file " + package.dataFileName() +
                       " during IOStreamRepository::preWrite.")
                          .data(),
                      "IOStreamRepository::preWrite(AttributeFactory&)");
        return 0;
    }
    _ownedOutput = std::move(out);
    _output = _ownedOutput.get();
    _writeable = true;
    return 0;
}

int IOStreamRepository::postWrite(AttributeFactory&) {
    trace("IOStreamRepository::postWrite(AttributeFactory&)", nullptr, nullptr);
    if (_ownedOutput) {
        if (_output == _ownedOutput.get()) _output = nullptr;
        _ownedOutput.reset();
    }
    _output = nullptr;
    _writeable = false;
    return 0;
}

int IOStreamRepository::preWrite(std::ostream* out) {
    _writeable = false;
    if (out && out->good()) {
        _output = out;
        _writeable = true;
    }
    return 0;
}

int IOStreamRepository::postWrite() {
    _output = nullptr;
    _writeable = false;
    return 0;
}

int IOStreamRepository::preWrite(AttributeDictionary&) {
    _firstField = 1;
    if (_output && !_recordHeader.isNull()) *_output << _recordHeader;
    return 0;
}

int IOStreamRepository::postWrite(AttributeDictionary& object) {
    if (!_output || !_output->good()) return 0;
    _output->put(_terminator);
    _output->flush();
    return object.nAttributes();
}

int IOStreamRepository::writeNull() {
    if (!_output) return 0;
    separate();
    if (useCharAsNull()) *_output << _nullAttribute;
    return 0;
}

void IOStreamRepository::writeString(const RWCString& text) {
    if (_output) _output->write(text.data(), static_cast<std::streamsize>(text.length()));
}

void IOStreamRepository::writeValue(Attribute& value) {
    if (!_output) return;
    const RWEString text = value.valueAsString();
    _output->write(text.data(), static_cast<std::streamsize>(text.length()));
}
