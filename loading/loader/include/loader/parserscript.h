// The scripted record parser: the script (states and their transitions, built from the
// ParserState rows of a loader), the parser actions' base, and ParserStateManager, the
// parser as the actions see it. makeLoaderParser makes the parser of a run.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/collectable.h"
#include "kitext/rwestring.h"
#include "loader/loaderparser.h"

class ModelFactory;
class ParserState;
class ParserStateManager;

// One statement of a row's action text; 1 when it succeeded, 0 when it failed.
class ParserAction : public RWCollectable {
  public:
    virtual int execute(ParserStateManager& parser) = 0;
};

// Where the next token comes from (compiled once per row).
enum TokenSourceKind : int {
    NextField = 0,
    CurrentToken = 1,
    RestOfLine = 2,
    LiteralText = 3,
    VariableValue = 4,
    FieldByExpression = 5,
    FieldByCount = 6,
    ReleasedFlag = 7,
    LastDelimiter = 8
};

class ParserStateTransition : public RWCollectable {
  public:
    // A transition to a state (null: by name, see targetName).
    ParserStateTransition(ParserState* target, const char* targetName, const char* matchToken,
                          const char* tokenSource, const char* action, int call, std::ostream& errors);
    ~ParserStateTransition() override;
    ParserStateTransition(const ParserStateTransition&) = delete;
    ParserStateTransition& operator=(const ParserStateTransition&) = delete;

    int isDefault() const { return _pattern ? 0 : 1; }
    int matches(const RWEString& token) const;
    // The pattern text, "<default>" for a default transition.
    RWEString pattern() const;
    // Runs the actions in order until one fails, then sets the parser's token source;
    // the result of the last action run (1 without actions).
    int executeActions(ParserStateManager& parser);
    // Appends the actions of an action text; undefined keywords go to `errors`.
    void buildActions(const char* text, std::ostream& errors);
    void tokenSourceFromString(const char* text, std::ostream& errors);

    ParserState* targetState() const { return _target; }
    const RWEString& targetName() const { return _targetName; }
    int callFlag() const { return _call; }
    int tokenSource() const { return _tokenSource; }
    const RWEString& tokenSourceText() const { return _tokenSourceText; }
    size_t actionCount() const { return _actions.size(); }
    ParserAction* action(size_t i) const { return _actions[i].get(); }

  private:
    std::unique_ptr<ParsePattern> _pattern;
    int _tokenSource = NextField;
    RWEString _tokenSourceText;
    ParserState* _target;
    RWEString _targetName;
    int _call;
    std::vector<std::unique_ptr<ParserAction>> _actions;
};

class ParserState : public RWCollectableString {
  public:
    explicit ParserState(const char* name) : RWCollectableString(name ? name : "") {}
    ~ParserState() override;
    ParserState(const ParserState&) = delete;
    ParserState& operator=(const ParserState&) = delete;

    void addNewTransition(ParserState* target, const char* matchToken, const char* tokenSource,
                          const char* action, int call, std::ostream& errors);
    void addNewTransition(const char* targetName, const char* matchToken, const char* tokenSource,
                          const char* action, int call, std::ostream& errors);
    // Replaces an earlier default transition.
    void addDefaultState(ParserStateTransition* transition);
    // The first transition in order whose pattern matches, else the default, else null.
    ParserStateTransition* stateTransition(const RWEString& token) const;
    RWEString name() const { return RWEString(data()); }
    size_t transitionCount() const { return _transitions.size(); }
    ParserStateTransition* transition(size_t i) const { return _transitions[i].get(); }
    ParserStateTransition* defaultTransition() const { return _default.get(); }

  private:
    std::vector<std::unique_ptr<ParserStateTransition>> _transitions;
    std::unique_ptr<ParserStateTransition> _default;
};

// The script of one loader (its text is the loader id). Messages about the script go to
// `errors`.
class PerformParserData : public RWCollectableString {
  public:
    explicit PerformParserData(const char* loaderId, std::ostream& errors);
    explicit PerformParserData(const char* loaderId);
    ~PerformParserData() override;
    PerformParserData(const PerformParserData&) = delete;
    PerformParserData& operator=(const PerformParserData&) = delete;

    void addTransition(const char* state, const char* newState, const char* matchToken,
                       const char* tokenSource, const char* action, int call);
    // "start" is the start state; else the state of that name, made when `create` is set.
    ParserState* findState(const char* name, int create);
    ParserState* startState() { return &_start; }

    // Adds a transition for every ParserState row of this loader, in the order of the rows'
    // id texts; answers the number of rows added.
    int addRows(ModelFactory& parserStates);

  private:
    std::ostream& _errors;
    ParserState _start{"<start>"};
    std::unordered_map<std::string, std::unique_ptr<ParserState>> _states;
};

// The parser as its actions see it.
class ParserStateManager : public LoaderParser {
  public:
    ParserStateManager(DataGatewayControl& gateway, const char* name) : LoaderParser(gateway, name) {}

    virtual RWEString& currentToken() = 0;
    virtual void consumeToken() = 0;
    // The next input character, not consumed; -1 at the end.
    virtual int hitLine() = 0;
    // Reads fields until one counts; the token is empty at the end of input.
    virtual int skipField() = 0;
    virtual int skipLine() = 0;
    virtual int fetchLine(RWEString& line) = 0;
    virtual void setFieldDelimiters(const char* delimiters) = 0;
    virtual void skipWhile(ParsePattern& pattern) = 0;
    virtual void waitFor(ParsePattern& pattern) = 0;
    virtual void setTokenSource(int kind, const RWEString& text) = 0;
    virtual void setNextFieldCharacterCount(int count) = 0;
    virtual void setNextFieldRegexp(const char* pattern) = 0;
    virtual void allowEmptyFields(int allow) = 0;
    virtual int allowEmptyFieldFlag() = 0;
    virtual void init(ParserState* state) { _state = state; }
    // The script's state of that name (none is made).
    virtual ParserState* findState(const char* name) = 0;
    ParserState* currentState() const { return _state; }

  protected:
    ParserState* _state = nullptr;
};

// The parser of a run: the script and table load data by id from the data manager.
LoaderParser* makeLoaderParser(DataGatewayControl& control, const char* loaderId, const char* tableLoadId,
                               LoaderDataManager& data);
