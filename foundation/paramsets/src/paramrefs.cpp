#include "paramsets/paramrefs.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "kit/collections.h"
#include "kit/regexp.h"
#include "paramnames.h"
#include "paramsets/configmanager.h"
#include "paramsets/configuration.h"
#include "sysutil/formfile.h"
#include "filecontent.h"

const char* const CU::PARAMREGEXP = "\\$[^ \t\n\";'()$]+";

namespace {

const RWCRegexp& referencePattern() {
    static const RWCRegexp* pattern = new RWCRegexp(CU::PARAMREGEXP);
    return *pattern;
}

// The first reference at or after `from` that no backslash escapes.
size_t unescapedReference(const RWCString& text, size_t from, size_t& length) {
    for (;;) {
        const size_t at = referencePattern().index(text, &length, from);
        if (at == RW_NPOS || at == 0 || text.data()[at - 1] != '\\') return at;
        from = at + length;
    }
}

// Every reference replaced in one pass: values put in are not searched again.
int substitute(const RWCString& text, CVConfiguration& cfg, RWEString& out) {
    int all = 1;
    std::string result;
    size_t from = 0, length = 0;
    for (;;) {
        const size_t at = referencePattern().index(text, &length, from);
        if (at == RW_NPOS) break;
        result.append(text.data() + from, at - from);
        RWEString value;
        if (cfg.parameterValueAsString(RWCString(text.data() + at + 1, length - 1), value, nullptr))
            result.append(value.view());
        else
            all = 0;
        from = at + length;
    }
    result.append(text.data() + from, text.length() - from);
    out = RWEString(std::move(result));
    return all;
}

// A text as one shell word: single quotes around it, each quote in it written '\''.
std::string quotedWord(const RWCString& text) {
    std::string word = "'";
    for (char c : text.view()) {
        if (c == '\'')
            word += "'\\''";
        else
            word += c;
    }
    return word + "'";
}


FormFileEntry* labelled(const char* label, const RWCString& value) {
    auto* e = new FormFileEntry(label, 1, 0);
    e->addvalue(value);
    return e;
}

}  // namespace

size_t CU::findReference(const RWCString& text, size_t from, size_t& length) {
    return unescapedReference(text, from, length);
}

RWEString CU::shellWord(const RWCString& text) {
    return RWEString(quotedWord(text));
}

int CU::isParameter(const RWCString& text) {
    size_t length = 0;
    const size_t at = referencePattern().index(text, &length, 0);
    return at != RW_NPOS && (at == 0 || text.data()[at - 1] != '\\');
}

RWEString CU::unquoteString(RWEString text, int unquote) {
    if (!unquote) return text;
    std::string out;
    const std::string& s = text.str();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            if (++i == s.size()) break;
        }
        out += s[i];
    }
    return RWEString(std::move(out));
}

int CU::getParameterValue(const RWCString& text, RWEString& out) {
    if (!GlobalCurrentConfig) return 0;
    return substitute(text, *GlobalCurrentConfig, out);
}

void CU::expandParameters(FormFileEntry& entry, int wrapValues, const char* textLabel) {
    const RWCString label = textLabel ? textLabel : "";
    if (wrapValues && entry.numberOfStrings() > 0) {
        entry.newentry(labelled("STRING", paramsets::joinedValues(entry)), 0);
        entry.clearStrings();
    }
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry& child = *entry.entry(i);
        if (child.name() == label) {
            const RWCString text = paramsets::joinedValues(child);
            size_t length = 0;
            const size_t at = unescapedReference(text, 0, length);
            if (at == RW_NPOS) continue;
            const RWCString name(text.data() + at + 1, length - 1);
            const RWCString rest(text.data() + at + length, text.length() - at - length);
            child.clearStrings();
            int next = i + 1;
            if (at == 0) {
                child.name("PARAMETER");
                child.addvalue(name);
            } else {
                child.addvalue(RWCString(text.data(), at));
                entry.newentry(labelled("PARAMETER", name), next++);
            }
            if (!rest.isNull()) entry.newentry(labelled("STRING", rest), next);
        } else if (child.name() != "PARAMETER" && child.name() != "FILE") {
            expandParameters(child, 0, "STRING");
        }
    }
}

RWEString CU::constructString(FormFileEntry& entry, int withOwnValues, CVConfiguration* cfg) {
    int resolved = 1;
    return constructString(entry, withOwnValues, cfg, plainValues, resolved);
}

RWEString CU::constructString(FormFileEntry& entry, int withOwnValues, CVConfiguration* cfg,
                              ValueQuoting quoting, int& resolved) {
    CVConfiguration* set = cfg ? cfg : GlobalCurrentConfig;
    const bool quote = quoting == shellWords;
    resolved = 1;
    std::string result;
    if (withOwnValues) result = paramsets::joinedValues(entry).str();
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry& child = *entry.entry(i);
        if (child.name() == "STRING") {
            result.append(unquoteString(paramsets::joinedValues(child), 1).view());
        } else if (child.name() == "PARAMETER") {
            RWEString value;
            if (child.numberOfStrings() > 0 && set) {
                const RWCString name = child.string(0);
                RWEString format;
                const char* f = child.getvalue(format, 0, "FORMAT") && !format.isNull()
                                    ? format.data()
                                    : nullptr;
                if (!set->parameterValueAsString(name, value, f)) {
                    value = "XXX parameter " + name + " unset XXX";
                    resolved = 0;
                }
            } else {
                value = "XXX PARAMETER substitution failed XXX";
                resolved = 0;
            }
            result += quote ? quotedWord(value) : value.str();
        } else if (child.name() == "FILE" && child.numberOfStrings() > 0) {
            std::string content;
            if (paramsets::fileContent(child.string(0).data(), content)) {
                result += content;
            } else {
                const std::string marker =
                    "XXX File \"" + child.string(0).str() + "\" not found XXX";
                result += quote ? quotedWord(marker) : marker;
                resolved = 0;
            }
        }
    }
    return RWEString(std::move(result));
}

int CU::parametersInEntry(RWCollection& names, FormFileEntry& entry, CVConfiguration* cfg) {
    int added = 0;
    for (int i = 0; i < entry.numberOfNodes(); ++i) {
        FormFileEntry& child = *entry.entry(i);
        if (child.name() == "PARAMETER" && child.numberOfStrings() > 0) {
            RWCString name = child.string(0);
            // A trailing qualifier (":[^.]+$") is not part of the name.
            const size_t dot = name.last('.');
            const size_t colon = name.view().find(':', dot == RW_NPOS ? 0 : dot + 1);
            if (colon != std::string_view::npos && colon + 1 < name.length())
                name = RWCString(name.data(), colon);
            RWCollectableString key(name);
            if (!names.find(&key)) {
                names.insert(new RWCollectableString(name));
                ++added;
            }
        }
        if (child.name() != "STRING") added += parametersInEntry(names, child, cfg);
    }
    return added;
}

int CU::expandFFEParameters(FormFileEntry& entry, int recursive, int depth) {
    int all = 1;
    RWEString out = entry.name();
    if (!getParameterValue(entry.name(), out)) all = 0;
    entry.name(out);
    for (int i = 0; i < entry.numberOfStrings(); ++i) {
        RWCollectableString& value = entry.string(i);
        RWEString text = value;
        if (!getParameterValue(value, text)) all = 0;
        static_cast<RWCString&>(value) = text;
    }
    if (depth == 0 || recursive) {
        for (int i = 0; i < entry.numberOfNodes(); ++i)
            if (!expandFFEParameters(*entry.entry(i), recursive, depth + 1)) all = 0;
    }
    return all;
}

RWEString CU::substituteParameters(const RWCString& text, CVConfiguration* cfg) {
    RWEString out = text;
    if (cfg) substitute(text, *cfg, out);
    return out;
}
