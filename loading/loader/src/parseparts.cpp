// The parse of a large file in parts side by side (see parseparts.h).
#include "parseparts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "oldgateway/attributefactory.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/modelgateway.h"
#include "inparts.h"
#include "parseractions.h"
#include "performparser.h"
#include "sysutil/filecracker.h"

namespace {

// A reader over a part of the input held in memory, read as the main reader reads the file.
class PartCracker : public FileCracker {
  public:
    PartCracker(const char* text, size_t length, int eatWhiteAfterNewline)
        : FileCracker("", eatWhiteAfterNewline), _text(text), _left(length) {}
    int isValid() override { return _left > 0 ? 1 : 0; }

  protected:
    FieldStatus fillBuffer(int) override {
        washBuffer();
        const size_t n = std::min(_left, static_cast<size_t>(capacity_ - pos_));
        std::memcpy(data() + pos_, _text, n);
        _text += n;
        _left -= n;
        end_ = pos_ + static_cast<int>(n);
        data()[end_] = '\0';
        return GotField;
    }

  private:
    const char* _text;
    size_t _left;
};

class PartStream : public ParserStream {
  public:
    PartStream(ParserStreamClient& client, std::unique_ptr<FileCracker> cracker)
        : ParserStream(client), _cracker(std::move(cracker)) {}
    FileCracker* cracker() override { return _cracker.get(); }
    int attach() override { return 1; }
    int attached() override { return _cracker->isValid() || !_cracker->bufferUsedUp(); }
    ParseMark startOfParse() override { return ParseMark(); }
    ParseMark endOfParse(int) override { return ParseMark(); }
    void endOfLoad(ParseMark&, ParseMark&) override {}

  private:
    std::unique_ptr<FileCracker> _cracker;
};

// Rows that fill the object on top of the stack.
bool fillsTop(ParserAction* a) {
    return dynamic_cast<ParserCollectAttributeAction*>(a) || dynamic_cast<ParserCollectLineAction*>(a) ||
           dynamic_cast<ParserCollectUntilAction*>(a) || dynamic_cast<ParserCollectUsingAction*>(a) ||
           dynamic_cast<ParserSetAttributeAction*>(a) || dynamic_cast<ParserCatAttributeAction*>(a);
}

// Rows that touch only the parser's own reader, cursor and arguments (or read the top).
bool ownOnly(ParserAction* a) {
    return dynamic_cast<ParserNextAction*>(a) || dynamic_cast<ParserNextNullAction*>(a) ||
           dynamic_cast<ParserSkipAction*>(a) || dynamic_cast<ParserSkipLineAction*>(a) ||
           dynamic_cast<ParserSkipWhileAction*>(a) || dynamic_cast<ParserDelimiterAction*>(a) ||
           dynamic_cast<ParserEmptyFieldsAction*>(a) || dynamic_cast<ParserSetArgAction*>(a) ||
           dynamic_cast<ParserIncVariableAction*>(a) || dynamic_cast<ParserResetArgsAction*>(a);
}

// The rest of the file from `offset` on; false when it cannot be read.
bool readFrom(const std::string& path, long long offset, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= offset;
    if (ok) {
        text.resize(static_cast<size_t>(st.st_size - offset));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(offset) +
                                                                                     static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    ::close(fd);
    return ok;
}

}  // namespace

// The data gateway of a part's parser: its own stack over the main parser's objects at the
// part's start, objects made without ids and kept in order, anything else a stop.
class PartGateway : public DataGatewayControl {
  public:
    PartGateway(const std::vector<ModelDictionary*>& shared, size_t expected) : _shared(shared), _stack(shared) {
        _made.reserve(expected);
    }

    ModelDictionary* createDictionary(ModelFactory* type) override {
        // A parent of this part has no id yet to relate to; a type without an id attribute
        // is refused, and reported, by the main parser.
        if (!type || !type->idAttributeDef() || (!_stack.empty() && !shared(_stack.back()))) throw PartStop();
        DictionaryRef object = DataGateway::makeUnnumbered(*type);
        if (!object || !object->isValid()) throw PartStop();
        auto* made = static_cast<ModelDictionary*>(object.get());
        _made.push_back(std::move(object));
        return made;
    }
    void bulkCreateDictionary(RWOrdered& out, int count, ModelFactory* type) override {
        for (int i = 0; i < count; ++i) out.insert(createDictionary(type));
    }
    void push(ModelDictionary* object) override {
        if (object) _stack.push_back(object);
    }
    ModelDictionary* topOfStack() override { return _stack.empty() ? nullptr : _stack.back(); }
    ModelDictionary* pop() override {
        if (_stack.empty()) return nullptr;
        ModelDictionary* top = _stack.back();
        _stack.pop_back();
        return top;
    }
    int stackNotPopable() override { return _stack.size() <= 1 ? 1 : 0; }

    int buildGatewayStructure(const char*) override { throw PartStop(); }
    void emptyGateway() override { throw PartStop(); }
    ModelFactory* findModelFactory(const char*) override { throw PartStop(); }
    void throwTopOfStack() override { throw PartStop(); }
    void setErrorCode(int) override { throw PartStop(); }
    void log(const char*, VerbosityLevel) override { throw PartStop(); }
    ErrorResponse logError(const char*) override { throw PartStop(); }
    ModelGateWay& gateway() override { throw PartStop(); }
    void glueDictionaries() override { throw PartStop(); }

    const std::vector<ModelDictionary*>& stack() const { return _stack; }
    size_t madeCount() const { return _made.size(); }
    std::vector<DictionaryRef> takeMade() { return std::move(_made); }

  private:
    bool shared(ModelDictionary* object) const {
        return std::find(_shared.begin(), _shared.end(), object) != _shared.end();
    }

    const std::vector<ModelDictionary*>& _shared;
    std::vector<ModelDictionary*> _stack;
    std::vector<DictionaryRef> _made;
};

bool ParseParts::splittable(ParserState* state, PerformParser& parser) {
    std::vector<ParserState*> todo{state};
    std::set<ParserState*> seen{state};
    auto rowFits = [&](ParserStateTransition* t) {
        if (!t) return true;
        ParserState* target = t->targetState();
        if (!target || t->callFlag()) return false;
        if (seen.insert(target).second) todo.push_back(target);
        // Objects pushed by the row itself and not popped yet: only those may be filled.
        int own = 0;
        for (size_t i = 0; i < t->actionCount(); ++i) {
            ParserAction* a = t->action(i);
            if (auto* many = dynamic_cast<ParserMultiPushAction*>(a)) {
                many->resolveFactory(parser);
            } else if (auto* push = dynamic_cast<ParserPushAction*>(a)) {
                push->resolveFactory(parser);
                ++own;
            } else if (dynamic_cast<ParserPopAction*>(a)) {
                --own;
            } else if (dynamic_cast<ParserPopAllAction*>(a)) {
                own = INT_MIN / 2;
            } else if (fillsTop(a)) {
                if (own <= 0) return false;
            } else if (!ownOnly(a)) {
                return false;
            }
        }
        return true;
    };
    while (!todo.empty()) {
        ParserState* s = todo.back();
        todo.pop_back();
        for (size_t i = 0; i < s->transitionCount(); ++i)
            if (!rowFits(s->transition(i))) return false;
        if (!rowFits(s->defaultTransition())) return false;
    }
    return true;
}

std::unique_ptr<ParseParts> ParseParts::start(PerformParser& main, DataGateway& gateway, int threads) {
    FileCracker* reader = main.cracker();
    ParserStream* stream = main.parserStream();
    if (!reader || !stream || threads < 2) return nullptr;
    const std::string path = stream->plainFilePath();
    if (path.empty()) return nullptr;
    std::unique_ptr<ParseParts> parts(new ParseParts(main, gateway));
    parts->_textBegin = reader->lineStartOffset();
    if (!readFrom(path, parts->_textBegin, parts->_text)) return nullptr;
    const char* text = parts->_text.data();
    const long long size = static_cast<long long>(parts->_text.size());
    // The parts' starts: the first line start at or after each even cut (the main parser's
    // part is as long as each of the others).
    const long long step = size / (threads + 1);
    long long lines = 0;
    long long from = 0;
    int line = reader->lineNumber();
    std::vector<std::pair<long long, int>> starts;
    for (int k = 1; k <= threads && step > 0; ++k) {
        const long long cut = std::max(from, step * k);
        const void* nl = cut == 0 ? nullptr : std::memchr(text + cut - 1, '\n', static_cast<size_t>(size - cut + 1));
        if (!nl) break;
        const long long begin = static_cast<const char*>(nl) - text + 1;
        if (begin >= size) break;
        const long long n = std::count(text + from, text + begin, '\n');
        lines += n;
        line += static_cast<int>(n);
        from = begin;
        if (starts.empty() || starts.back().first < begin) starts.emplace_back(begin, line);
    }
    lines += std::count(text + from, text + size, '\n');
    if (starts.empty() || lines < static_cast<long long>(loaderparts::kLeastItems)) return nullptr;

    PartContext& c = parts->_context;
    main.partContext(c, gateway.stack());
    auto settings = std::make_unique<PartCracker>("", 0, reader->eatsWhiteAfterNewline());
    settings->copyFieldSettings(*reader);
    parts->_settings = std::move(settings);
    // What the parts' threads read lazily is made now.
    for (const auto& package : gateway.gateway().attributeFactorys())
        if (package) package->idAttributeDef();

    for (size_t i = 0; i < starts.size(); ++i) {
        auto part = std::make_unique<Part>();
        part->begin = parts->_textBegin + starts[i].first;
        part->end = parts->_textBegin + (i + 1 < starts.size() ? starts[i + 1].first : size);
        part->line = starts[i].second;
        part->reached = part->begin;
        part->reachedLine = part->line;
        parts->_parts.push_back(std::move(part));
    }
    for (auto& part : parts->_parts) {
        try {
            part->thread = std::thread([p = parts.get(), at = part.get()] { p->run(*at); });
        } catch (const std::system_error&) {
            // No thread: the main parser parses this part itself.
        }
    }
    return parts;
}

ParseParts::~ParseParts() {
    _cancelled = true;
    for (auto& part : _parts) join(*part);
}

void ParseParts::join(Part& part) {
    if (part.thread.joinable()) part.thread.join();
}

void ParseParts::run(Part& part) {
    const size_t length = static_cast<size_t>(part.end - part.begin);
    PartGateway gateway(_context.stack, length / 16);
    part.gateway = &gateway;
    try {
        PerformParser worker(gateway, _main);
        // A reader with the main reader's settings, standing just past a line's end.
        auto reader = std::make_unique<PartCracker>(_text.data() + (part.begin - _textBegin), length,
                                                    _settings->eatsWhiteAfterNewline());
        reader->copyFieldSettings(*_settings);
        reader->setLineNumber(part.line);
        if (reader->eatsWhiteAfterNewline()) reader->eatWhite(0);
        worker.useStream(std::make_unique<PartStream>(worker, std::move(reader)));
        worker.init(_context.state);
        worker._tokenSource = _context.tokenSource;
        worker._tokenSourceText = _context.tokenSourceText;
        worker._allowEmpty = _context.allowEmpty;
        worker.attributeCursor(_context.cursor);
        worker.setArguments(_context.now, _context.atStart);
        worker._partsOf = this;
        worker._partOf = &part;
        part.readerMark = worker.cracker()->settingsChanges();
        part.argumentMark = worker.argumentChanges();
        worker.continueParsing();
    } catch (...) {
        // The part ends where it last stood in its start's state.
    }
    part.made = gateway.takeMade();
    part.gateway = nullptr;
}

void ParseParts::checkpoint(PerformParser& worker, Part& part) {
    if (_cancelled) throw PartStop();
    if (worker.errorNumber() != 0) throw PartStop();
    if (!worker.inPartContext(_context, *_settings, part.gateway->stack(), &part)) return;
    FileCracker* reader = worker.cracker();
    part.reached = part.begin + reader->lineStartOffset();
    part.reachedLine = reader->lineNumber();
    part.reachedMade = part.gateway->madeCount();
}

bool ParseParts::atLineStart(PerformParser& main) {
    FileCracker* reader = main.cracker();
    long long at = reader->lineStartOffset();
    while (_next < _parts.size()) {
        Part& part = *_parts[_next];
        if (at < part.begin) return true;
        join(part);
        ++_next;
        // A part passed over inside a row, or a state other than the part's start: the main
        // parser parses those lines itself.
        if (at > part.begin || reader->lineNumber() != part.line ||
            !main.inPartContext(_context, *_settings, _gateway.stack())) {
            part.made.clear();
            continue;
        }
        DataGateway::numberAll(part.made, part.reachedMade);
        part.made.clear();
        part.made.shrink_to_fit();
        if (part.reached > part.begin) {
            if (!reader->skipToLine(part.reached, part.reachedLine)) return false;
            main._linesFromParts += part.reachedLine - part.line;
            at = part.reached;
        }
    }
    return true;
}
