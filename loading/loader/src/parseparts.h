// The parse of a large file in parts side by side. Where the scripted parser stands at the
// start of a line in a state whose rows only make, fill and drop objects of their own, the
// rest of the file is cut at line starts; each part but the first is parsed on a thread of
// its own by a parser that starts from the main parser's state there. Its objects are made
// without ids and outside the gateway. The main parser parses the first part itself; at the
// start of each later part, when it stands there in the same state, it takes that part's
// objects in order (giving them their ids as it would have) and reads on from where the
// part stopped. A part stops at the start of the first line it cannot do as the main parser
// would (a message, an error, an object of another part as parent, a state other than its
// start's), so that the main parser parses that line and the rest of the part itself.
#pragma once

#include <atomic>
#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loader/datagateway.h"
#include "loader/loaderparser.h"
#include "oldgateway/attdictionary.h"

class FileCracker;
class ParserState;
class PerformParser;

// The parser's state at a line start that a part starts from and must stand in again at
// every line start it hands over.
struct PartContext {
    ParserState* state = nullptr;
    int tokenSource = 0;
    RWEString tokenSourceText;
    int allowEmpty = 0;
    int cursor = 0;
    LoaderParser::Arguments now;
    LoaderParser::Arguments atStart;
    std::vector<ModelDictionary*> stack;
};

// Thrown inside a part's parser where it cannot go on as the main parser would.
struct PartStop {};

class ParseParts {
  public:
    // Whether every row of the state and of the states it leads to keeps to what a part
    // can do; the rows' packages are looked up on the way (calling thread).
    static bool splittable(ParserState* state, PerformParser& parser);
    // The parts of the rest of the input from the main parser's current line start on,
    // started; null when the input is too small or cannot be read.
    static std::unique_ptr<ParseParts> start(PerformParser& main, DataGateway& gateway, int threads);
    ~ParseParts();
    ParseParts(const ParseParts&) = delete;
    ParseParts& operator=(const ParseParts&) = delete;

    // At a line start of the main parser: takes each part that begins here. False when the
    // input no longer has a line where a part said one begins (it changed while read).
    bool atLineStart(PerformParser& main);
    bool finished() const { return _next >= _parts.size(); }

    // At a line start of a part's parser: notes how far the part is done.
    struct Part;
    void checkpoint(PerformParser& worker, Part& part);

    struct Part {
        long long begin = 0;
        long long end = 0;
        int line = 0;
        std::thread thread;
        // Written on the part's thread, read after it ended.
        std::vector<DictionaryRef> made;
        long long reached = 0;
        int reachedLine = 0;
        size_t reachedMade = 0;
        class PartGateway* gateway = nullptr;
        // The part's reader settings and arguments as they were set at its start.
        unsigned readerMark = 0;
        unsigned argumentMark = 0;
    };

  private:
    ParseParts(PerformParser& main, DataGateway& gateway) : _main(main), _gateway(gateway) {}
    void run(Part& part);
    void join(Part& part);

    PerformParser& _main;
    DataGateway& _gateway;
    // The input from the first part's start to its end, as read when the parts began.
    std::string _text;
    long long _textBegin = 0;
    PartContext _context;
    std::unique_ptr<FileCracker> _settings;  // the main reader's field settings
    std::vector<std::unique_ptr<Part>> _parts;
    size_t _next = 0;
    std::atomic<bool> _cancelled{false};
};
