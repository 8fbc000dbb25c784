// The one-line text form of member definitions: reading from template tokens and
// writing back with tab separators.
#include <cstdlib>
#include <iostream>

#include "kit/leadingnumber.h"
#include "oldgateway/attdatetime.h"
#include "oldgateway/attgroupdef.h"
#include "oldgateway/attributedef.h"
#include "oldgateway/attributerelationdef.h"
#include "settings.h"

namespace {

RWEString take(RWETokenizer& tokens) {
    return RWEString(RWCString(tokens()));
}

// A token is taken; when it is not `word` it is put back.
bool takeKeyword(RWETokenizer& tokens, const char* word) {
    const RWEString token = take(tokens);
    if (token == word) return true;
    if (!token.isNull()) tokens.rewind();
    return false;
}

struct Keyword {
    const char* word;
    AttributeDefType type;
};
constexpr Keyword typeKeywords[] = {
    {"INT", ATT_TYPE_INT},         {"FLOAT", ATT_TYPE_FLOAT},
    {"STRING", ATT_TYPE_STRING},   {"DATE", ATT_TYPE_DATE},
    {"TIME", ATT_TYPE_TIME},       {"RELATION", ATT_TYPE_RELATION},
    {"RELATIONMANY", ATT_TYPE_RELATIONMANY}, {"PACKAGE", ATT_TYPE_GROUP},
    {"GROUP", ATT_TYPE_GROUP},     {"VIRTUAL", ATT_TYPE_VIRTUAL},
};

RWDate dateFromText(const RWEString& text) {
    return RWDate(text, RWLocale::global());
}

}  // namespace

const char* AttributeDef::keyword(AttributeDefType type) {
    switch (type) {
        case ATT_TYPE_GROUP:
            return "GROUP";
        case ATT_TYPE_AGGREGATE:
            return "AGGREGATE";
        case ATT_TYPE_DATE:
            return "DATE";
        case ATT_TYPE_FLOAT:
            return "FLOAT";
        case ATT_TYPE_INT:
            return "INT";
        case ATT_TYPE_RELATION:
            return "RELATION";
        case ATT_TYPE_RELATIONMANY:
            return "RELATIONMANY";
        case ATT_TYPE_STRING:
            return "STRING";
        case ATT_TYPE_TIME:
            return "TIME";
        case ATT_TYPE_VIRTUAL:
            return "VIRTUAL";
        default:
            return "UNKNOWN";
    }
}

bool AttributeDef::nextAttrDef(const RWEString& word) {
    // RELATIONMANY starts a definition too, so that an ENUM list or a virtual expression
    // before it ends there.
    static const char* const words[] = {"INT",     "FLOAT",   "STRING", "DATE",
                                        "TIME",    "RELATION", "RELATIONMANY", "VIRTUAL",
                                        "PACKAGE", "GROUP",   "AGGREGATE", "}"};
    for (const char* w : words)
        if (word == w) return true;
    return false;
}

void AttributeDef::getValueBetweenQuotes(RWEString& text, RWETokenizer& tokens) {
    for (const char quote : {'"', '\''}) {
        if (text.isNull() || text[size_t{0}] != quote) continue;
        // A lone quote opens a value that goes on after a blank; it closes nothing.
        if (text.length() > 1 && text[text.length() - 1] == quote) {
            size_t begin = 0, end = text.length();
            while (begin < end && text[begin] == quote) ++begin;
            while (end > begin && text[end - 1] == quote) --end;
            text = RWEString(text.data() + begin, end - begin);
            return;
        }
        // Continued: the text up to the closing quote (or the line end) belongs to it.
        const RWCString all = tokens.string();
        size_t pos = static_cast<size_t>(tokens.location());
        while (pos < all.length() && (all[pos] == quote || all[pos] == '\n')) ++pos;
        size_t end = pos;
        while (end < all.length() && all[end] != quote && all[end] != '\n') ++end;
        RWEString joined(text.data() + 1, text.length() - 1);
        joined.append(all.data() + pos, end - pos);
        text = joined;
        tokens.location(static_cast<unsigned>(end < all.length() ? end + 1 : end));
        return;
    }
}

int AttributeDef::createFromTokens(RWETokenizer& tokens) {
    const RWEString word = take(tokens);
    if (word.isNull()) return 0;
    for (const Keyword& k : typeKeywords) {
        if (word != k.word) continue;
        _type = k.type;
        switch (k.type) {
            case ATT_TYPE_RELATION:
            case ATT_TYPE_RELATIONMANY:
                _body = new AttributeRelationDef(_position, k.type, tokens);
                break;
            case ATT_TYPE_GROUP:
                _body = new AttGroupDef(_position, tokens);
                break;
            default:
                _body = new AttributeDef(_position, k.type, tokens);
        }
        return 1;
    }
    _type = ATT_TYPE_UNKNOWN;
    return 0;
}

void AttributeDef::readBody(RWETokenizer& tokens) {
    _name = std::make_unique<RWEString>(take(tokens));
    getValueBetweenQuotes(*_name, tokens);
    extractDefaultValue(tokens);
    extractNoRead(tokens);
    extractNoWrite(tokens);
    extractAlias(tokens);
    switch (_type) {
        case ATT_TYPE_INT:
        case ATT_TYPE_FLOAT:
        case ATT_TYPE_DATE:
        case ATT_TYPE_TIME:
            extractRange(tokens);
            break;
        case ATT_TYPE_STRING:
            extractRegexp(tokens);
            extractEnum(tokens);
            break;
        default:
            break;
    }
}

int AttributeDef::extractDefaultValue(RWETokenizer& tokens) {
    RWEString value;
    const size_t eq = _name ? _name->first('=') : RW_NPOS;
    if (eq != RW_NPOS) {
        value = RWEString(_name->data() + eq + 1);
        *_name = RWEString(_name->data(), eq);
    } else {
        const RWEString token = take(tokens);
        const size_t at = token.first('=');
        if (at == RW_NPOS) {
            if (!token.isNull()) tokens.rewind();
            return 0;
        }
        value = RWEString(token.data() + at + 1);
    }
    if (value.isNull()) value = take(tokens);
    getValueBetweenQuotes(value, tokens);
    if (nextAttrDef(value) || value == "ALIAS" || value == "RANGE" || value == "ENUM") {
        tokens.rewind();
        return 0;
    }
    _defaultValueApplies = 1;
    switch (_type) {
        case ATT_TYPE_DATE:
            _defaultDate = std::make_unique<RWDate>(dateFromText(value));
            break;
        case ATT_TYPE_FLOAT:
            _defaultDouble = std::atof(value.data());
            break;
        case ATT_TYPE_INT:
            _defaultInt = rwLeadingInt(value.data());
            break;
        case ATT_TYPE_STRING:
        case ATT_TYPE_RELATION:
        case ATT_TYPE_RELATIONMANY:
            _defaultString = std::make_unique<RWEString>(value);
            break;
        case ATT_TYPE_TIME:
            _defaultTime = std::make_unique<RWTime>(AttTime::timeFromString(value));
            break;
        case ATT_TYPE_VIRTUAL: {
            _defaultValueApplies = 0;
            // The expression: this token and the rest of its line (or, when the token
            // ended its line, the whole next line).
            size_t pos = static_cast<size_t>(tokens.location());
            const RWEString next = take(tokens);
            if (!next.isNull()) tokens.rewind();
            if (!next.isNull() && !nextAttrDef(next)) {
                const RWCString all = tokens.string();
                size_t end = pos;
                while (end < all.length() && all[end] != '\n') ++end;
                bool blank = true;
                for (size_t i = pos; i < end; ++i)
                    if (all[i] != ' ' && all[i] != '\t' && all[i] != '\r') blank = false;
                if (blank && end < all.length()) {
                    pos = end + 1;
                    end = pos;
                    while (end < all.length() && all[end] != '\n') ++end;
                    value += " ";
                }
                value.append(all.data() + pos, end - pos);
                tokens.location(static_cast<unsigned>(end));
            }
            _virtualMap = std::make_unique<RWEString>(value);
            break;
        }
        default:
            _defaultValueApplies = 0;
    }
    return 1;
}

int AttributeDef::extractNoRead(RWETokenizer& tokens) {
    if (!takeKeyword(tokens, "NOREAD")) return 0;
    _noReadApplies = 1;
    return 1;
}

int AttributeDef::extractNoWrite(RWETokenizer& tokens) {
    if (!takeKeyword(tokens, "NOWRITE")) return 0;
    _noWriteApplies = 1;
    return 1;
}

int AttributeDef::extractAlias(RWETokenizer& tokens) {
    if (!takeKeyword(tokens, "ALIAS")) return 0;
    RWEString token = take(tokens);
    if (token.isNull()) return 0;
    if (nextAttrDef(token) || token == "RANGE" || token == "ENUM" || token == "DBTYPE") {
        tokens.rewind();
        return 0;
    }
    if (token[size_t{0}] == '"' || token[size_t{0}] == '\'') {
        getValueBetweenQuotes(token, tokens);
        _aliasString = std::make_unique<RWEString>(token);
        _aliasStringApplies = 1;
        if (tracing()) std::cout << "TRACE: aliasString=" << token << std::endl;
    } else {
        size_t begin = 0;
        while (begin < token.length() && token[begin] == '.') ++begin;
        const size_t dot = token.first('.', begin);
        if (dot == RW_NPOS) {
            _table = std::make_unique<RWEString>(token.data() + begin);
            _column = std::make_unique<RWEString>();
        } else {
            _table = std::make_unique<RWEString>(token.data() + begin, dot - begin);
            size_t col = dot;
            while (col < token.length() && token[col] == '.') ++col;
            _column = std::make_unique<RWEString>(token.data() + col);
        }
    }
    _aliasApplies = 1;
    return 1;
}

int AttributeDef::extractRange(RWETokenizer& tokens) {
    if (!takeKeyword(tokens, "RANGE")) return 0;
    const RWEString low = take(tokens);
    if (low.isNull()) return 0;
    if (nextAttrDef(low)) {
        tokens.rewind();
        return 0;
    }
    const RWEString high = take(tokens);
    if (high.isNull()) return 0;
    if (nextAttrDef(high)) {
        tokens.rewind();
        return 0;
    }
    _rangeApplies = 1;
    switch (_type) {
        case ATT_TYPE_INT: {
            const int a = rwLeadingInt(low.data()), b = rwLeadingInt(high.data());
            _lowerInt = a < b ? a : b;
            _upperInt = a < b ? b : a;
            break;
        }
        case ATT_TYPE_FLOAT: {
            // Equal bounds keep the order they were read in: a zero of each sign is written
            // as it came ("-0.000000"), so that the written range reads back to itself.
            const double a = std::atof(low.data()), b = std::atof(high.data());
            _lowerDouble = b < a ? b : a;
            _upperDouble = b < a ? a : b;
            break;
        }
        case ATT_TYPE_DATE: {
            const RWDate a = dateFromText(low), b = dateFromText(high);
            _lowerDate = a < b ? a : b;
            _upperDate = a < b ? b : a;
            break;
        }
        case ATT_TYPE_TIME: {
            const RWTime a(dateFromText(low)), b(dateFromText(high));
            _lowerTime = a < b ? a : b;
            _upperTime = a < b ? b : a;
            break;
        }
        default:
            break;
    }
    return 0;
}

int AttributeDef::extractRegexp(RWETokenizer& tokens) {
    if (!takeKeyword(tokens, "REGEXP")) return 0;
    RWEString token = take(tokens);
    if (token.isNull()) return 0;
    getValueBetweenQuotes(token, tokens);
    if (nextAttrDef(token)) {
        tokens.rewind();
        return 0;
    }
    _regexpApplies = 1;
    regexp(token);
    return 0;
}

int AttributeDef::extractEnum(RWETokenizer& tokens) {
    if (!takeKeyword(tokens, "ENUM")) return 0;
    for (;;) {
        RWEString token = take(tokens);
        if (token.isNull()) break;
        if (nextAttrDef(token)) {
            tokens.rewind();
            break;
        }
        getValueBetweenQuotes(token, tokens);
        if (!_enumApplies) enumApplies(1);
        addEnumValue(token.data());
    }
    return 0;
}

int AttributeDef::extractDatabaseName(RWETokenizer& tokens) {
    if (!takeKeyword(tokens, "DATABASE")) return 0;
    RWEString token = take(tokens);
    if (token.isNull()) return 0;
    if (nextAttrDef(token) || token == "{") {
        tokens.rewind();
        return 0;
    }
    getValueBetweenQuotes(token, tokens);
    _databaseNameApplies = 1;
    _databaseName = std::make_unique<RWEString>(token);
    return 1;
}

int AttributeDef::extractTransientOrPersistent(RWETokenizer& tokens) {
    const RWEString token = take(tokens);
    if (token == "PERSISTENT") {
        _persistentQualifier = 1;
        return 1;
    }
    if (token == "TRANSIENT") {
        _transientQualifier = 1;
        _transient = 1;
        return 1;
    }
    if (!token.isNull()) tokens.rewind();
    return 0;
}

int AttributeDef::extractRelationProperties(RWETokenizer& tokens) {
    const RWEString token = take(tokens);
    if (token == "PROPAGATECOPY") {
        _propagateCopy = 1;
        return 1;
    }
    if (token == "PROPAGATEDELETE") {
        _propagateDelete = 1;
        return 1;
    }
    if (token == "PARENT") {
        _parentRelation = 1;
        return 1;
    }
    if (!token.isNull()) tokens.rewind();
    return 0;
}

// --- Writing -----------------------------------------------------------------------------

void AttributeDef::addNameToString(RWEString& out, const RWEString& text) {
    const bool quote = text.first(" \t\n") != RW_NPOS;
    if (quote) out += "\"";
    out += text;
    if (quote) out += "\"";
}

void AttributeDef::writeDefault(RWEString& out) const {
    if (!defaultValueApplies()) return;
    out += "=";
    const AttributeDef& d = q();
    switch (_type) {
        case ATT_TYPE_FLOAT:
            out.appendFormat("%lf", d._defaultDouble);
            break;
        case ATT_TYPE_INT:
            out.appendFormat("%d", d._defaultInt);
            break;
        case ATT_TYPE_DATE:
            if (d._defaultDate) out += d._defaultDate->asString('x');
            break;
        case ATT_TYPE_TIME:
            if (d._defaultTime) out += d._defaultTime->asString();
            break;
        case ATT_TYPE_STRING:
        case ATT_TYPE_RELATION:
        case ATT_TYPE_RELATIONMANY:
            if (d._defaultString) addNameToString(out, *d._defaultString);
            break;
        default:
            break;
    }
}

RWEString AttributeDef::attributeDefAsString() const {
    if (fromGroup()) return RWEString("GROUP ") + groupName();
    const RWEString& sep = _separator;
    RWEString out;
    switch (_type) {
        case ATT_TYPE_UNKNOWN:
        case ATT_TYPE_AGGREGATE:
            return "UNKNOWN";
        case ATT_TYPE_GROUP:
            out = RWEString("GROUP") + sep;
            addNameToString(out, name());
            return out;
        case ATT_TYPE_VIRTUAL:
            out = RWEString("VIRTUAL") + sep;
            addNameToString(out, name());
            out += " = ";
            out += virtualMap();
            return out;
        default:
            break;
    }
    out = RWEString(keyword(_type)) + sep;
    addNameToString(out, name());
    writeDefault(out);
    if (noReadApplies()) out += sep + "NOREAD" + sep;
    if (noWriteApplies()) out += sep + "NOWRITE" + sep;
    if (aliasApplies()) {
        out += sep + "ALIAS" + sep;
        if (aliasStringApplies())
            out += RWEString("\"") + aliasString() + "\"";
        else
            out += table() + "." + column();
    }
    const AttributeDef& d = q();
    switch (_type) {
        case ATT_TYPE_INT:
            if (d._rangeApplies)
                out.appendFormat("%sRANGE%s%d%s%d", sep.data(), sep.data(), d._lowerInt,
                                 sep.data(), d._upperInt);
            break;
        case ATT_TYPE_FLOAT:
            if (d._rangeApplies)
                out.appendFormat("%sRANGE%s%lf%s%lf", sep.data(), sep.data(), d._lowerDouble,
                                 sep.data(), d._upperDouble);
            break;
        case ATT_TYPE_DATE:
            if (d._rangeApplies)
                out += sep + "RANGE" + sep + d._lowerDate.asString('x') + sep +
                       d._upperDate.asString('x');
            break;
        case ATT_TYPE_TIME:
            if (d._rangeApplies)
                out += sep + "RANGE" + sep + d._lowerTime.asString() + sep +
                       d._upperTime.asString();
            break;
        case ATT_TYPE_STRING:
            if (d._regexpApplies) {
                out += sep + "REGEXP" + sep;
                addNameToString(out, regexpString());
            }
            if (d._enumApplies && d._enumeratedValues) {
                out += sep + "ENUM";
                for (RWCollectable* v : *d._enumeratedValues) {
                    out += sep;
                    addNameToString(out, *static_cast<RWCollectableString*>(v));
                }
            }
            break;
        case ATT_TYPE_RELATION:
            out += sep;
            addNameToString(out, relatedName());
            if (!reverseName().isNull()) out += sep + "REVERSE" + sep + reverseName();
            break;
        case ATT_TYPE_RELATIONMANY:
            out += sep;
            addNameToString(out, relatedName());
            break;
        default:
            break;
    }
    return out;
}
