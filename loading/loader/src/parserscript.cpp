// The parser script: states, transitions with their compiled match tokens, token sources
// and action lists, and the script built from ParserState rows.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <ostream>

#include "loader/controlaccess.h"
#include "loader/parserscript.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "parseractions.h"

namespace {

bool quoted(const std::string& s) { return s.size() > 1 && s.front() == '"' && s.back() == '"'; }

bool keywordChar(char c) { return c == '<' || c == '>' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void badTokenSource(std::ostream& errors, const char* text) {
    errors << "Error in nextTokenSource data. Not a valid regular expression: " << text << "\n";
}

}  // namespace

// ---- ParserStateTransition ----------------------------------------------------------------

ParserStateTransition::ParserStateTransition(ParserState* target, const char* targetName,
                                             const char* matchToken, const char* tokenSource,
                                             const char* action, int call, std::ostream& errors)
    : _target(target), _targetName(targetName ? targetName : ""), _call(call) {
    const std::string match = matchToken ? matchToken : "";
    if (match == "<default>") {
        // no pattern
    } else if (quoted(match)) {
        _pattern = std::make_unique<ParsePattern>(match.substr(1, match.size() - 2).c_str());
    } else {
        _pattern = std::make_unique<ParseRegexPattern>(match.c_str());
    }
    tokenSourceFromString(tokenSource, errors);
    buildActions(action, errors);
}

ParserStateTransition::~ParserStateTransition() = default;

int ParserStateTransition::matches(const RWEString& token) const { return _pattern ? _pattern->matches(token) : 1; }

RWEString ParserStateTransition::pattern() const {
    return _pattern ? RWEString(_pattern->data()) : RWEString("<default>");
}

int ParserStateTransition::executeActions(ParserStateManager& parser) {
    int result = 1;
    for (auto& a : _actions) {
        result = a->execute(parser);
        if (!result) break;
    }
    parser.setTokenSource(_tokenSource, _tokenSourceText);
    return result;
}

void ParserStateTransition::tokenSourceFromString(const char* text, std::ostream& errors) {
    const std::string s = text ? text : "";
    _tokenSourceText = RWEString();
    int n = 0;
    if (s == "1" || s == "<>" || s == "<next>") {
        _tokenSource = NextField;
    } else if (s == "0" || s == "<current>") {
        _tokenSource = CurrentToken;
    } else if (std::sscanf(s.c_str(), "<%d>", &n) == 1) {
        // A count that is no positive number reads the next field.
        _tokenSource = NextField;
        if (n > 0) {
            _tokenSource = FieldByCount;
            _tokenSourceText = RWEString(std::to_string(n).c_str());
        } else {
            badTokenSource(errors, s.c_str());
        }
    } else if (s == "<line>") {
        _tokenSource = RestOfLine;
    } else if (s == "<released>") {
        _tokenSource = ReleasedFlag;
    } else if (s == "<delimiter>") {
        _tokenSource = LastDelimiter;
    } else if (!s.empty() && s[0] == '$') {
        _tokenSource = VariableValue;
        _tokenSourceText = RWEString(s.substr(1).c_str());
    } else if (s.size() > 2 && quoted(s)) {
        _tokenSource = LiteralText;
        _tokenSourceText = RWEString(s.substr(1, s.size() - 2).c_str());
    } else if (!s.empty() && RWCRegexp(s.c_str()).status() == RWCRegexp::OK) {
        _tokenSource = FieldByExpression;
        _tokenSourceText = RWEString(s.c_str());
    } else {
        _tokenSource = NextField;
        badTokenSource(errors, s.c_str());
    }
}

void ParserStateTransition::buildActions(const char* text, std::ostream& errors) {
    const std::string all = text ? text : "";
    size_t at = 0;
    for (;;) {
        at = all.find_first_not_of(";\n", at);
        if (at == std::string::npos) break;
        size_t end = all.find_first_of(";\n", at);
        if (end == std::string::npos) end = all.size();
        std::string statement = all.substr(at, end - at);
        at = end;
        const size_t first = statement.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        statement = statement.substr(first, statement.find_last_not_of(' ') - first + 1);

        size_t k = 0;
        while (k < statement.size() && !keywordChar(statement[k])) ++k;
        size_t kEnd = k;
        while (kEnd < statement.size() && keywordChar(statement[kEnd])) ++kEnd;
        if (k == kEnd) continue;
        const std::string keyword = statement.substr(k, kEnd - k);
        if (keyword == "<null>") continue;
        std::string argument = statement.substr(0, k);
        size_t rest = kEnd;
        while (rest < statement.size() && statement[rest] == ' ') ++rest;
        argument += statement.substr(rest);
        std::unique_ptr<ParserAction> action = makeParserAction(keyword, argument);
        if (!action) {
            errors << "Error! Action undefined: " << statement << "\n";
            continue;
        }
        _actions.push_back(std::move(action));
    }
}

// ---- ParserState --------------------------------------------------------------------------

ParserState::~ParserState() = default;

void ParserState::addNewTransition(ParserState* target, const char* matchToken, const char* tokenSource,
                                   const char* action, int call, std::ostream& errors) {
    auto t = std::make_unique<ParserStateTransition>(target, nullptr, matchToken, tokenSource, action, call, errors);
    if (t->isDefault())
        addDefaultState(t.release());
    else
        _transitions.push_back(std::move(t));
}

void ParserState::addNewTransition(const char* targetName, const char* matchToken, const char* tokenSource,
                                   const char* action, int call, std::ostream& errors) {
    _transitions.push_back(
        std::make_unique<ParserStateTransition>(nullptr, targetName, matchToken, tokenSource, action, call, errors));
}

void ParserState::addDefaultState(ParserStateTransition* transition) { _default.reset(transition); }

ParserStateTransition* ParserState::stateTransition(const RWEString& token) const {
    for (const auto& t : _transitions)
        if (t->matches(token)) return t.get();
    return _default.get();
}

// ---- PerformParserData --------------------------------------------------------------------

PerformParserData::PerformParserData(const char* loaderId, std::ostream& errors)
    : RWCollectableString(loaderId ? loaderId : ""), _errors(errors) {
    _states.reserve(61);
}

PerformParserData::PerformParserData(const char* loaderId) : PerformParserData(loaderId, std::cerr) {}

PerformParserData::~PerformParserData() = default;

ParserState* PerformParserData::findState(const char* name, int create) {
    const std::string n = name ? name : "";
    if (n == "start") return &_start;
    const auto it = _states.find(n);
    if (it != _states.end()) return it->second.get();
    if (!create) return nullptr;
    auto made = std::make_unique<ParserState>(n.c_str());
    ParserState* state = made.get();
    _states.emplace(n, std::move(made));
    return state;
}

void PerformParserData::addTransition(const char* state, const char* newState, const char* matchToken,
                                      const char* tokenSource, const char* action, int call) {
    const std::string target = newState ? newState : "";
    const size_t n = target.size();
    ParserState* owner = findState(state, 1);
    if (n > 1 && target[0] == '$') {
        owner->addNewTransition(target.c_str() + 1, matchToken, tokenSource, action, call, _errors);
    } else if (n > 1 && target[0] == '<' && target[n - 1] == '>') {
        if (n > 2) addTransition(state, target.substr(1, n - 2).c_str(), matchToken, tokenSource, action, 1);
    } else if (target == "return") {
        owner->addNewTransition("return", matchToken, tokenSource, action, 0, _errors);
    } else {
        owner->addNewTransition(findState(target.c_str(), 1), matchToken, tokenSource, action, call, _errors);
    }
}

int PerformParserData::addRows(ModelFactory& parserStates) {
    ParserStateAccess access(parserStates);
    std::vector<ModelDictionary*> rows;
    for (AttributeDictionary* o : parserStates.objects()) {
        auto* row = dynamic_cast<ModelDictionary*>(o);
        if (row && access.loaderId(row) == RWEString(data())) rows.push_back(row);
    }
    std::stable_sort(rows.begin(), rows.end(), [](ModelDictionary* a, ModelDictionary* b) {
        return std::strcmp(a->idValueText().data(), b->idValueText().data()) < 0;
    });
    for (ModelDictionary* row : rows)
        addTransition(access.state(row).data(), access.newState(row).data(), access.matchToken(row).data(),
                      access.tokenSourceString(row).data(), access.action(row).data(), 0);
    return static_cast<int>(rows.size());
}
