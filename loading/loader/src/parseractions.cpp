// The parser actions of script rows.
#include "parseractions.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "kit/collections.h"
#include "oldgateway/attribute.h"
#include "oldgateway/modeldictionary.h"
#include "oldgateway/modelfactory.h"
#include "kit/leadingnumber.h"

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

namespace {

std::string tokenText(ParserStateManager& p) {
    const RWEString& t = p.currentToken();
    return std::string(t.data(), t.length());
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The first word and the rest after it and one separator character.
void splitName(const std::string& text, std::string& name, std::string& rest) {
    const size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos) return;
    const size_t end = text.find_first_of(" \t", from);
    name = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    rest = end == std::string::npos || end + 1 >= text.size() ? std::string() : text.substr(end + 1);
}

// "$$" the token, "$" and a name that variable, else the text itself.
std::string resolveValue(ParserStateManager& p, const std::string& text) {
    if (text == "$$") return tokenText(p);
    if (text.size() > 1 && text[0] == '$') {
        const RWEString v = p.namedArgValue(RWEString(text.c_str() + 1));
        return std::string(v.data(), v.length());
    }
    return text;
}

std::string variableText(ParserStateManager& p, const std::string& name) {
    const RWEString v = p.namedArgValue(RWEString(name.c_str()));
    return std::string(v.data(), v.length());
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A number read as the C library's %d (decimal) or, after "0x", %x would read it, with
// the range of an int checked: 0 no digits, 1 read, -1 out of range.
int readNumber(const std::string& text, long long& value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t i = hex ? 2 : 0;
    bool negative = false;
    if (!hex) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    }
    const int base = hex ? 16 : 10;
    long long v = 0;
    bool digits = false;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        digits = true;
        if (v > (1LL << 40)) overflow = true;
        else v = v * base + d;
    }
    if (!digits) return 0;
    value = negative ? -v : v;
    return overflow || value > INT_MAX || value < INT_MIN ? -1 : 1;
}

enum class Fill { Done, Stop };

// Attribute `index` of the object (INT or STRING) with its definition; null when the
// filling must stop there.
Attribute* fillable(ModelDictionary* o, int index, AttributeDef*& def) {
    AttributeFactory* type = o ? o->factory() : nullptr;
    if (!type || index < 0 || static_cast<size_t>(index) >= type->entries()) return nullptr;
    def = (*type)[static_cast<size_t>(index)];
    if (!def || (def->type() != ATT_TYPE_INT && def->type() != ATT_TYPE_STRING)) return nullptr;
    return o->fetch(def);
}

void rangeWarning(ParserStateManager& p, const std::string& text, const AttributeDef& def) {
    p.log(formatText("Parse warning line <%d>. Value <%s> is out of range for attribute %s. Not stored.\n",
                     p.lineNumber(), text.c_str(), def.name().data())
              .c_str(),
          2);
}

// Stores a text into attribute `index`: Stop when the attribute is none to fill.
Fill storeText(ParserStateManager& p, ModelDictionary* o, int index, const std::string& text) {
    AttributeDef* def = nullptr;
    Attribute* a = fillable(o, index, def);
    if (!a) return Fill::Stop;
    if (text.empty()) return Fill::Done;
    if (def->type() == ATT_TYPE_INT) {
        long long v = 0;
        const int read = readNumber(text, v);
        if (read < 0) rangeWarning(p, text, *def);
        if (read > 0) a->intVal(*def, static_cast<int>(v));
    } else {
        a->stringVal(*def, RWEString(text.c_str()));
    }
    return Fill::Done;
}

// Fills attribute cursor+1 and moves the cursor on; false when filling must stop.
bool fillNext(ParserStateManager& p, ModelDictionary* o, const std::string& text) {
    if (storeText(p, o, p.attributeCursor() + 1, text) == Fill::Stop) return false;
    p.attributeCursor(p.attributeCursor() + 1);
    return true;
}

// Whether another field should be read for attribute cursor+1: within the action's limit
// and only when that attribute can take it, so that no field is read that is not stored.
bool moreToFill(ModelDictionary* o, int cursor, int handled, int size) {
    AttributeDef* def = nullptr;
    return handled < size - 1 && fillable(o, cursor + 1, def) != nullptr;
}

int objectSize(ModelDictionary* o) {
    AttributeFactory* type = o ? o->factory() : nullptr;
    return type ? static_cast<int>(type->entries()) : 0;
}

bool emptyEnds(ParserStateManager& p) { return p.currentToken().length() == 0 && !p.allowEmptyFieldFlag(); }

int logged(ParserStateManager& p, const std::string& text) {
    p.log(text.c_str(), 2);
    return 0;
}

int noObjectForCollection(ParserStateManager& p) {
    return logged(p, formatText("ISO: Parse error line <%d>. No object on stack for attribute collection.\n",
                                p.lineNumber()));
}

const char* packageName(ModelDictionary* o) {
    AttributeFactory* type = o ? o->factory() : nullptr;
    return type ? type->name().data() : "";
}

AttributeDef* relationTo(ModelFactory* type, ModelDictionary* parent) {
    return type->findAttributeDef(RWEString(packageName(parent)));
}

}  // namespace

// ---- Counts and patterns ------------------------------------------------------------------

ActionCount::ActionCount(const std::string& text) {
    const std::vector<std::string> w = words(text);
    if (w.empty()) return;
    _given = true;
    if (w[0].size() > 1 && w[0][0] == '$')
        _variable = w[0].substr(1);
    else
        _number = rwLeadingInt(w[0].c_str());
}

int ActionCount::value(ParserStateManager& parser) const {
    if (_variable.empty()) return _number;
    return rwLeadingInt(variableText(parser, _variable).c_str());
}

std::unique_ptr<ParsePattern> makeActionPattern(const std::string& text) {
    if (text.size() > 1 && text.front() == '"' && text.back() == '"')
        return std::make_unique<ParsePattern>(text.substr(1, text.size() - 2).c_str());
    return std::make_unique<ParseRegexPattern>(text.c_str());
}

// ---- Objects and the stack ----------------------------------------------------------------

ParserPushAction::ParserPushAction(const std::string& argument) {
    const std::vector<std::string> w = words(argument);
    if (!w.empty()) _package = w[0];
}

void ParserPushAction::relate(ModelDictionary* parent, ModelDictionary* child) {
    if (!parent || !child || !child->factory()) return;
    AttributeDef* def = child->factory()->findAttributeDef(RWEString(packageName(parent)));
    if (!def) return;
    if (Attribute* a = child->fetch(def)) a->stringVal(*def, parent->idValueText());
}

void ParserPushAction::resolveFactory(ParserStateManager& p) {
    if (!_factory) _factory = p.findModelFactory(_package.c_str());
}

ModelFactory* ParserPushAction::prepare(ParserStateManager& p, ModelDictionary*& parent) {
    resolveFactory(p);
    p.attributeCursor(0);
    parent = p.topOfStack();
    if (!_factory) {
        logged(p, formatText("ISO: Parse error line <%d>. Cannot push \"%s\". This package is not a member of "
                             "the Data Gateway.\n",
                             p.lineNumber(), _package.c_str()));
        return nullptr;
    }
    if (parent && !relationTo(_factory, parent)) {
        logged(p, formatText("ISO: Parse error line <%d>. Cannot create \"%s\" as a child of \"%s\".\n",
                             p.lineNumber(), _package.c_str(), packageName(parent)));
        return nullptr;
    }
    return _factory;
}

int ParserPushAction::execute(ParserStateManager& p) {
    ModelDictionary* parent = nullptr;
    ModelFactory* type = prepare(p, parent);
    if (!type) return 0;
    ModelDictionary* object = p.createDictionary(type);
    if (!object) return 0;
    relate(parent, object);
    p.push(object);
    return 1;
}

ParserMultiPushAction::ParserMultiPushAction(const std::string& argument) : ParserPushAction(argument) {
    const std::vector<std::string> w = words(argument);
    if (w.size() > 1) _count = rwLeadingInt(w[1].c_str());
    if (w.size() > 2) _position = rwLeadingInt(w[2].c_str());
}

int ParserMultiPushAction::execute(ParserStateManager& p) {
    ModelDictionary* parent = nullptr;
    ModelFactory* type = prepare(p, parent);
    if (!type) return 0;
    RWOrdered made;
    p.bulkCreateDictionary(made, _count, type);
    for (size_t i = 0; i < made.entries(); ++i) {
        auto* o = static_cast<ModelDictionary*>(made[i]);
        AttributeDef* def = nullptr;
        Attribute* a = _position < objectSize(o) - 1 ? fillable(o, _position + 1, def) : nullptr;
        if (a && def->type() == ATT_TYPE_INT)
            a->intVal(*def, static_cast<int>(i));
        else if (a)
            a->stringVal(*def, RWEString(std::to_string(i).c_str()));
        relate(parent, o);
    }
    return 1;
}

ParserFetchAction::ParserFetchAction(const std::string& argument) {
    const std::vector<std::string> w = words(argument);
    if (!w.empty()) _package = w[0];
    if (w.size() > 1) _value = w[1];
}

int ParserFetchAction::execute(ParserStateManager& p) {
    if (!_factory) _factory = p.findModelFactory(_package.c_str());
    if (!_factory) {
        p.logError(formatText("ISO: Parse error line <%d>. Fetch failed to find package called \"%s\".\n",
                              p.lineNumber(), _package.c_str())
                       .c_str());
        return 0;
    }
    // Without a parent there is no relation to compare: the fetch fails.
    ModelDictionary* parent = p.topOfStack();
    AttributeDef* relation = parent ? relationTo(_factory, parent) : nullptr;
    if (!relation) {
        p.logError(formatText("ISO: Parse error line <%d>. Cannot fetch and push \"%s\" as a child of \"%s\".\n",
                              p.lineNumber(), _package.c_str(), packageName(parent))
                       .c_str());
        return 0;
    }
    const std::string value = resolveValue(p, _value);
    const RWEString key = parent->idValueText();
    AttributeDef* first = _factory->entries() > 1 ? (*_factory)[1] : nullptr;
    // Objects made since the last glue join the package's list first.
    _factory->endOfDictionaryBuild();
    for (AttributeDictionary* candidate : _factory->objects()) {
        auto* o = dynamic_cast<ModelDictionary*>(candidate);
        if (!o || !first) continue;
        const Attribute* r = o->const_fetch(relation);
        const Attribute* a = o->const_fetch(first);
        if (!r || !a || r->valueAsString() != key) continue;
        const RWEString text = a->valueAsString();
        if (std::string(text.data(), text.length()) != value) continue;
        p.push(o);
        p.attributeCursor(0);
        return 1;
    }
    p.logError(formatText("ISO: Parse error line <%d>. Fetch failed to find \"%s\" object: \"%s\".\n",
                          p.lineNumber(), _package.c_str(), value.c_str())
                   .c_str());
    return 0;
}

int ParserPopAction::execute(ParserStateManager& p) {
    if (p.stackNotPopable())
        return logged(p, formatText("Parse error line <%d>. Not allowed to pop last item from stack: Token = <%s>\n",
                                    p.lineNumber(), tokenText(p).c_str()));
    p.pop();
    return 1;
}

int ParserPopAllAction::execute(ParserStateManager& p) {
    while (!p.stackNotPopable()) p.pop();
    return 1;
}

int ParserThrowAction::execute(ParserStateManager& p) {
    int count = _count.given() ? _count.value(p) : 1;
    if (count < 1) count = 1;
    for (int i = 1; i < count; ++i) p.pop();
    p.throwTopOfStack();
    return 1;
}

// ---- Filling attributes -------------------------------------------------------------------

int ParserCollectAttributeAction::execute(ParserStateManager& p) {
    ModelDictionary* o = p.topOfStack();
    if (!o) return noObjectForCollection(p);
    const int all = objectSize(o) - 1;
    int count = all;
    if (_count.given()) {
        count = _count.value(p);
        if (count == -1 && _count.fromVariable()) count = all;
        if (count < 0) count = 0;
    }
    for (int i = 0; i < count; ++i) {
        if (emptyEnds(p)) break;
        if (i > 0) p.skipField();
        if (!fillNext(p, o, tokenText(p))) break;
    }
    return 1;
}

int ParserCollectLineAction::execute(ParserStateManager& p) {
    ModelDictionary* o = p.topOfStack();
    if (!o) return noObjectForCollection(p);
    const int size = objectSize(o);
    bool lineEnded = false;
    for (int i = 0; i < size - 1; ++i) {
        if (emptyEnds(p) || lineEnded) break;
        if (p.hitLine() == '\n') lineEnded = true;
        if (!fillNext(p, o, tokenText(p))) break;
        if (lineEnded || !moreToFill(o, p.attributeCursor(), i + 1, size)) break;
        p.skipField();
    }
    return 1;
}

ParserCollectUntilAction::ParserCollectUntilAction(const std::string& argument, bool whileMatching)
    : _while(whileMatching) {
    const std::vector<std::string> w = words(argument);
    const std::string text = w.empty() ? std::string() : w[0];
    if (whileMatching && text == "[0-9][0-9][0-9]+")
        _pattern = std::make_unique<ParseNumberPattern>(text.c_str());
    else
        _pattern = makeActionPattern(text);
}

int ParserCollectUntilAction::execute(ParserStateManager& p) {
    ModelDictionary* o = p.topOfStack();
    if (!o) return noObjectForCollection(p);
    const int size = objectSize(o);
    for (int i = 0; i < size - 1; ++i) {
        if (emptyEnds(p)) break;
        const bool match = _pattern->matches(p.currentToken()) != 0;
        if (match != _while) break;
        if (!fillNext(p, o, tokenText(p))) break;
        if (!moreToFill(o, p.attributeCursor(), i + 1, size)) break;
        p.skipField();
    }
    return 1;
}

ParserCollectUsingAction::ParserCollectUsingAction(const std::string& argument) {
    std::string first;
    std::string rest;
    splitName(argument, first, rest);
    _count = ActionCount(first);
    const std::vector<std::string> w = words(rest);
    if (!w.empty() && w[0][0] == '$')
        _columnsVariable = w[0].substr(1);
    else
        _columns = rest;
}

int ParserCollectUsingAction::execute(ParserStateManager& p) {
    ModelDictionary* o = p.topOfStack();
    const std::string columns = _columnsVariable.empty() ? _columns : variableText(p, _columnsVariable);
    std::vector<long> positions;
    for (const std::string& w : words(columns)) positions.push_back(rwLeadingLong(w.c_str()));
    if (!o || positions.empty())
        return logged(p, formatText("Parse error line <%d>. No object on stack for attribute collection.\n",
                                    p.lineNumber()));
    int count = _count.given() ? _count.value(p) : -1;
    if (count < -1) count = -1;
    if (count == -1) count = objectSize(o) - 1;
    RWEString read;
    p.fetchLine(read);
    const std::string line(read.data(), read.length());
    const long c = p.currentColumn();
    const int a = p.attributeCursor();
    const long length = static_cast<long>(line.size());
    for (size_t k = 1; k <= positions.size() && static_cast<int>(k) <= count; ++k) {
        const long from = positions[k - 1] - c;
        const long to = k < positions.size() ? positions[k] - c : length;
        if (from < 0 || to > length || to <= from) continue;
        if (storeText(p, o, a + static_cast<int>(k), line.substr(static_cast<size_t>(from),
                                                                 static_cast<size_t>(to - from))) == Fill::Stop)
            break;
        p.attributeCursor(p.attributeCursor() + 1);
    }
    return 1;
}

ParserSetAttributeAction::ParserSetAttributeAction(const std::string& argument) : _words(words(argument)) {}

int ParserSetAttributeAction::execute(ParserStateManager& p) {
    ModelDictionary* o = p.topOfStack();
    if (!o)
        return logged(p, formatText("Parse error line <%d>. No object on stack for attribute assignment.\n",
                                    p.lineNumber()));
    for (const std::string& w : _words) {
        const std::string text = w.size() > 1 && w[0] == '$' ? variableText(p, w.substr(1)) : w;
        if (!fillNext(p, o, text)) break;
    }
    return 1;
}

int ParserCatAttributeAction::execute(ParserStateManager& p) {
    ModelDictionary* o = p.topOfStack();
    if (!o) return 1;
    int count = 1;
    if (_count.given()) {
        count = _count.value(p);
        // -1 from a variable means one field; any other negative count none.
        if (count == -1 && _count.fromVariable()) count = 1;
        if (count < 0) count = 0;
    }
    if (p.attributeCursor() == 0) {
        p.logError(formatText("CNA: Parse error line <%d>. You must first collect for an attribute before "
                              "concatenating values.\n",
                              p.lineNumber())
                       .c_str());
        return 0;
    }
    AttributeDef* def = nullptr;
    AttributeFactory* type = o->factory();
    const int index = p.attributeCursor();
    if (type && static_cast<size_t>(index) < type->entries()) def = (*type)[static_cast<size_t>(index)];
    Attribute* a = def ? o->fetch(def) : nullptr;
    if (!a) {
        p.logError(formatText("ISO: Parse error line <%d>. No object on stack for attribute concatenation.\n",
                              p.lineNumber())
                       .c_str());
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0) p.skipField();
        const std::string token = tokenText(p);
        if (token.empty()) break;
        if (def->type() == ATT_TYPE_INT) {
            long long v = 0;
            const int read = readNumber(token, v);
            const long long sum = (a->isNull() ? 0 : a->getInt()) + v;
            if (read < 0 || (read > 0 && (sum > INT_MAX || sum < INT_MIN))) rangeWarning(p, token, *def);
            else if (read > 0) a->intVal(*def, static_cast<int>(sum));
        } else if (def->type() == ATT_TYPE_STRING) {
            RWEString text = a->isNull() ? RWEString() : a->valueAsString();
            text += token.c_str();
            a->stringVal(*def, text);
        }
    }
    return 1;
}

int ParserNextAction::execute(ParserStateManager& p) {
    const int count = _count.given() ? _count.value(p) : 1;
    if (count > 0) p.attributeCursor(p.attributeCursor() + count);
    return 1;
}

int ParserNextNullAction::execute(ParserStateManager& p) {
    ModelDictionary* o = p.topOfStack();
    if (!o)
        return logged(p, formatText("ISO: Parse error line <%d>. No object on stack for nextNull.\n", p.lineNumber()));
    const int size = objectSize(o);
    while (p.attributeCursor() < size - 1) {
        AttributeDef* def = nullptr;
        Attribute* a = fillable(o, p.attributeCursor() + 1, def);
        if (!a || a->isNull()) break;
        p.attributeCursor(p.attributeCursor() + 1);
    }
    return 1;
}

// ---- Input --------------------------------------------------------------------------------

int ParserSkipAction::execute(ParserStateManager& p) {
    const int count = _count.given() ? _count.value(p) : 1;
    for (int i = 0; i < count; ++i) p.skipField();
    return 1;
}

int ParserSkipLineAction::execute(ParserStateManager& p) {
    const int count = _count.given() ? _count.value(p) : 1;
    for (int i = 0; i < count; ++i) p.skipLine();
    return 1;
}

ParserSkipWhileAction::ParserSkipWhileAction(const std::string& argument, bool waitFor) : _waitFor(waitFor) {
    const std::vector<std::string> w = words(argument);
    _pattern = makeActionPattern(w.empty() ? std::string() : w[0]);
}

int ParserSkipWhileAction::execute(ParserStateManager& p) {
    if (_waitFor)
        p.waitFor(*_pattern);
    else
        p.skipWhile(*_pattern);
    return 1;
}

ParserDelimiterAction::ParserDelimiterAction(const std::string& argument) {
    const std::vector<std::string> w = words(argument);
    if (!w.empty()) _word = w[0];
}

std::string ParserDelimiterAction::decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 's': out += ' '; break;
            case 'c': out += ';'; break;
            default: out += c;
        }
    }
    return out;
}

int ParserDelimiterAction::execute(ParserStateManager& p) {
    const std::string word = _word.size() > 1 && _word[0] == '$' ? variableText(p, _word.substr(1)) : _word;
    const std::string d = decode(word);
    p.setFieldDelimiters(d.empty() ? nullptr : d.c_str());
    return 1;
}

int ParserEmptyFieldsAction::execute(ParserStateManager& p) {
    p.allowEmptyFields(_allow);
    return 1;
}

// ---- Variables, say, release --------------------------------------------------------------

ParserSetArgAction::ParserSetArgAction(const std::string& argument, bool append) : _append(append) {
    splitName(argument, _name, _value);
}

int ParserSetArgAction::execute(ParserStateManager& p) {
    if (_name.empty()) return 1;
    std::string value = resolveValue(p, _value);
    if (_append) value = variableText(p, _name) + value;
    p.addNamedArg(RWEString(_name.c_str()), RWEString(value.c_str()));
    return 1;
}

ParserIncVariableAction::ParserIncVariableAction(const std::string& argument) {
    const std::vector<std::string> w = words(argument);
    if (!w.empty()) _name = w[0];
    if (w.size() > 1) _step = rwLeadingLong(w[1].c_str());
}

int ParserIncVariableAction::execute(ParserStateManager& p) {
    if (_name.empty()) return 1;
    const long value = rwLeadingLong(variableText(p, _name).c_str()) + _step;
    p.addNamedArg(RWEString(_name.c_str()), RWEString(std::to_string(value).c_str()));
    return 1;
}

int ParserResetArgsAction::execute(ParserStateManager& p) {
    p.resetArgs();
    return 1;
}

int ParserSayAction::execute(ParserStateManager& p) {
    std::string out;
    bool flush = false;
    const std::string& t = _text;
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '$') {
            if (i + 1 == t.size() || isBlank(t[i + 1])) {
                out += '$';
                continue;
            }
            const char n = t[++i];
            if (n == '$') {
                out += tokenText(p);
            } else if (n == '#') {
                out += std::to_string(p.lineNumber());
            } else if (n == '@') {
                out += std::to_string(p.attributeCursor());
            } else if (n == '?') {
                if (ParserState* s = p.currentState()) out += s->data();
            } else {
                size_t end = i;
                while (end < t.size() && !isBlank(t[end])) ++end;
                out += variableText(p, t.substr(i, end - i));
                i = end - 1;
            }
        } else if (c == '\\') {
            if (i + 1 == t.size()) {
                out += '\\';
                continue;
            }
            const char n = t[++i];
            switch (n) {
                case 'n':
                    out += '\n';
                    flush = true;
                    break;
                case 't': out += '\t'; break;
                case 's': out += ' '; break;
                case 'f': flush = true; break;
                default: out += n;
            }
        } else {
            out += c;
        }
    }
    if (!out.empty()) p.sayToLog(out.c_str());
    return flush ? p.flushSayBuffer() : 1;
}

int ParserReleaseAction::execute(ParserStateManager& p) {
    p.release();
    return 1;
}

// ---- Keywords -----------------------------------------------------------------------------

std::unique_ptr<ParserAction> makeParserAction(const std::string& keyword, const std::string& argument) {
    using Make = std::function<std::unique_ptr<ParserAction>(const std::string&)>;
    static const std::map<std::string, Make> table = {
        {"push", [](const std::string& a) { return std::make_unique<ParserPushAction>(a); }},
        {"multiPush", [](const std::string& a) { return std::make_unique<ParserMultiPushAction>(a); }},
        {"fetch", [](const std::string& a) { return std::make_unique<ParserFetchAction>(a); }},
        {"pop", [](const std::string&) { return std::make_unique<ParserPopAction>(); }},
        {"popAll", [](const std::string&) { return std::make_unique<ParserPopAllAction>(); }},
        {"throw", [](const std::string& a) { return std::make_unique<ParserThrowAction>(a); }},
        {"toss", [](const std::string& a) { return std::make_unique<ParserThrowAction>(a); }},
        {"collect", [](const std::string& a) { return std::make_unique<ParserCollectAttributeAction>(a); }},
        {"collectLine", [](const std::string&) { return std::make_unique<ParserCollectLineAction>(); }},
        {"collectUntil", [](const std::string& a) { return std::make_unique<ParserCollectUntilAction>(a); }},
        {"collectWhile", [](const std::string& a) { return std::make_unique<ParserCollectWhileAction>(a); }},
        {"collectUsing", [](const std::string& a) { return std::make_unique<ParserCollectUsingAction>(a); }},
        {"setAttribute", [](const std::string& a) { return std::make_unique<ParserSetAttributeAction>(a); }},
        {"cat", [](const std::string& a) { return std::make_unique<ParserCatAttributeAction>(a); }},
        {"next", [](const std::string& a) { return std::make_unique<ParserNextAction>(a); }},
        {"nextNull", [](const std::string&) { return std::make_unique<ParserNextNullAction>(); }},
        {"skip", [](const std::string& a) { return std::make_unique<ParserSkipAction>(a); }},
        {"skipLine", [](const std::string& a) { return std::make_unique<ParserSkipLineAction>(a); }},
        {"skipWhile", [](const std::string& a) { return std::make_unique<ParserSkipWhileAction>(a); }},
        {"waitFor", [](const std::string& a) { return std::make_unique<ParserWaitForAction>(a); }},
        {"delimiters", [](const std::string& a) { return std::make_unique<ParserDelimiterAction>(a); }},
        {"enableEmptyFields", [](const std::string&) { return std::make_unique<ParserEmptyFieldsAction>(1); }},
        {"disableEmptyFields", [](const std::string&) { return std::make_unique<ParserEmptyFieldsAction>(0); }},
        {"setArg", [](const std::string& a) { return std::make_unique<ParserSetArgAction>(a); }},
        {"setVariable", [](const std::string& a) { return std::make_unique<ParserSetArgAction>(a); }},
        {"catArg", [](const std::string& a) { return std::make_unique<ParserCatArgAction>(a); }},
        {"catVariable", [](const std::string& a) { return std::make_unique<ParserCatArgAction>(a); }},
        {"incVariable", [](const std::string& a) { return std::make_unique<ParserIncVariableAction>(a); }},
        {"resetArgs", [](const std::string&) { return std::make_unique<ParserResetArgsAction>(); }},
        {"resetVariables", [](const std::string&) { return std::make_unique<ParserResetArgsAction>(); }},
        {"say", [](const std::string& a) { return std::make_unique<ParserSayAction>(a); }},
        {"release", [](const std::string&) { return std::make_unique<ParserReleaseAction>(); }},
    };
    const auto it = table.find(keyword);
    return it == table.end() ? nullptr : it->second(argument);
}
