// PerformParser: the scripted parser that runs a loader's script over its parser stream.
#pragma once

#include <ctime>
#include <memory>
#include <unordered_map>
#include <vector>

#include "loader/parserscript.h"
#include "parseparts.h"

class FileCracker;

class PerformParser : public ParserStateManager {
  public:
    PerformParser(DataGatewayControl& control, const char* loaderId, const char* tableLoadId,
                  LoaderDataManager& data);
    ~PerformParser() override;

    // --- ParserStateManager -------------------------------------------------------------
    RWEString& currentToken() override { return _token; }
    void consumeToken() override { _token = RWEString(); }
    int hitLine() override;
    int skipField() override;
    int skipLine() override;
    int fetchLine(RWEString& line) override;
    void setFieldDelimiters(const char* delimiters) override;
    void skipWhile(ParsePattern& pattern) override;
    void waitFor(ParsePattern& pattern) override;
    void setTokenSource(int kind, const RWEString& text) override;
    void setNextFieldCharacterCount(int count) override;
    void setNextFieldRegexp(const char* pattern) override;
    void allowEmptyFields(int allow) override { _allowEmpty = allow; }
    int allowEmptyFieldFlag() override { return _allowEmpty; }
    ParserState* findState(const char* name) override;

    // --- LoaderParser and the stream client ---------------------------------------------
    RWEString getFilename() override { return _fileName; }
    int inputWaitTimeout() override;
    TableLoadData* tableLoadData() override { return _tableLoadData; }
    int logsAreAlarms() override;
    int repeatLogMsg() override;
    RWEString cvcDateFormat() override;
    int seekTo() override;
    std::time_t seekTime() override;
    void release() override { _releaseFlag = 1; }
    int lineNumber() override;
    int currentColumn() override;
    int parseFile(const char* file) override;
    LoaderDataManager* loaderDataManager() override { return &_data; }
    void resetParser() override;

    // One parse pass: 0 when an error action (or a field too long, or a failed read)
    // stopped the parser.
    int continueParsing();
    int releaseFlag() const { return _releaseFlag; }
    // The lines of the last parseFile that parts parsed beside the main pass.
    long linesFromParts() const { return _linesFromParts; }
    int errorNumber() const { return _errorNumber; }

  private:
    friend class ParseParts;
    // The parser of one part of a parse in parts: the main parser's script and settings.
    PerformParser(DataGatewayControl& control, const PerformParser& main);
    // The state a part starts from, and whether the parser stands in it at a line start.
    void partContext(PartContext& context, const std::vector<ModelDictionary*>& stack) const;
    // At a line start with nothing under way: no call, release, error run, field setting
    // or open quote.
    bool atPlainLineStart();
    // A part's parser whose reader settings and arguments are unchanged since its start
    // (`unchangedSince` given) skips comparing them.
    bool inPartContext(const PartContext& context, const FileCracker& settings,
                       const std::vector<ModelDictionary*>& stack, const ParseParts::Part* unchangedSince = nullptr);
    // A line start reached by the pass after a line's end (`newLine` when the reader moved
    // on to another line): parts begun or taken (the main parser) or noted (a part's). False
    // when the input no longer matches what the parts read.
    bool lineStarted(int status, bool newLine);
    void tryParts();

    int fetchToken();
    // The cracker's status, with a field too long or a failed read taken as the end of
    // input (noted).
    int crack(int status);
    int contiguousError(const char* text);
    int doVariableStateTransition(ParserStateTransition& t);
    void checkConnectionTime();
    void traceTransition(ParserStateTransition& t);
    int reportFieldTooLong();
    int reportReadFailed();
    // Whether the step about to match its token has read input since the last one.
    enum class Progress { Moving, Still, Repeating, TimedOut };
    Progress checkProgress();
    // The report of a token no row takes; the next token is the next field.
    void unrecognised(int& result);
    int reportNoProgress();

    RWEString _token;
    std::vector<ParserState*> _callStack;
    int _tokenSource = CurrentToken;
    RWEString _tokenSourceText;
    RWEString _fileName;
    int _releaseFlag = 0;
    int _released = 0;
    bool _atEndOfData = false;   // the last pass ended at the end of the input
    bool _resetPending = false;  // the last section's objects are not freed yet
    int _allowEmpty = 0;
    int _errorNumber = 0;
    int _contiguous = 0;
    int _fieldTooLong = 0;
    int _readFailed = 0;
    std::time_t _lastLoad = 0;
    // Steps taken since input was last read: (state, call depth, token) of each.
    struct IdleStep {
        ParserState* state;
        size_t depth;
        RWEString token;
    };
    static constexpr size_t kMaxIdleSteps = 64;
    std::vector<IdleStep> _idle;
    int _stillLine = -1;
    int _stillAt = -1;
    long _stillSteps = 0;
    std::time_t _stillSince = 0;
    LoaderDataManager::Settings _settings;
    PerformParserData* _script = nullptr;
    TableLoadData* _tableLoadData = nullptr;
    LoaderDataManager& _data;
    // The parse in parts: the parts under way, whether they were tried (or ruled out) in
    // this file, the gateway they give their objects to, which states can be cut (by
    // state), and for a part's parser, its part.
    std::unique_ptr<ParseParts> _parts;
    bool _partsTried = true;
    long _linesFromParts = 0;
    DataGateway* _partsGateway = nullptr;
    std::unordered_map<const ParserState*, bool> _splittable;
    ParseParts* _partsOf = nullptr;
    ParseParts::Part* _partOf = nullptr;
};
