#include "domtree/ffetranslator.h"

#include <memory>
#include <string>

#include "domtree/xmlelement.h"
#include "sysutil/formfile.h"

namespace {

bool isUp(const FormFileEntry& rule) {
    for (int i = 1; i < rule.numberOfStrings(); ++i)
        if (rule.string(i) == "up") return true;
    return false;
}

RWEString elementName(const FormFileEntry& rule, const FormFileEntry& entry) {
    if (rule.numberOfStrings() > 1 && rule.string(1) != "up") return RWEString(rule.string(1));
    return RWEString(entry.name());
}

bool matches(const FormFileEntry& rule, const RWCString& name) {
    if (rule.numberOfStrings() < 1) return false;
    return rule.string(0) == ".*" || rule.string(0) == name;
}

std::string joined(const FormFileEntry& entry, int from) {
    std::string out;
    for (int i = from; i < entry.numberOfStrings(); ++i) {
        if (i > from) out += ' ';
        out += entry.string(i).view();
    }
    return out;
}

FormFileEntry* child(const FormFileEntry& entry, const char* name) {
    for (int i = 0; i < entry.numberOfNodes(); ++i)
        if (entry.entry(i)->name() == name) return entry.entry(i);
    return nullptr;
}

// Whether a carried-over entry name can be an element name.
bool isElementName(const RWCString& name) {
    if (name.isNull()) return false;
    for (size_t i = 0; i < name.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name.data()[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '.' || c == '-'))) return false;
    }
    return true;
}

// A keyword of a rule, written as a value or as an entry of its own.
bool hasKeyword(const FormFileEntry& rule, const char* word) {
    for (int i = 0; i < rule.numberOfStrings(); ++i)
        if (rule.string(i) == word) return true;
    return child(rule, word) != nullptr;
}

// The element of one entry under its rule (null: no rule covers it); without a rule the
// entry is carried over as it is.
std::unique_ptr<CvXMLElement> translateEntry(FormFileEntry& entry, const FormFileEntry* rule);

// An entry carried over as it is: its name, its values as text, its sub-entries alike.
std::unique_ptr<CvXMLElement> carryOver(FormFileEntry& entry) {
    return translateEntry(entry, nullptr);
}

std::unique_ptr<CvXMLElement> translateEntry(FormFileEntry& entry, const FormFileEntry* rule) {
    const RWEString name = rule ? elementName(*rule, entry) : RWEString(entry.name());
    if (!isElementName(name)) return nullptr;
    auto element = std::make_unique<CvXMLElement>(nullptr, name);
    int used = 0;
    if (const FormFileEntry* strings = rule ? child(*rule, "STRINGS") : nullptr) {
        for (int i = 0; i < strings->numberOfNodes() && used < entry.numberOfStrings(); ++i) {
            const FormFileEntry& attribute = *strings->entry(i);
            if (attribute.name() != "ATTRIBUTE" || attribute.numberOfStrings() < 1) continue;
            const bool all = attribute.numberOfStrings() > 1 &&
                             RWCString(attribute.string(1)).compareTo("all", RWCString::ignoreCase) == 0;
            if (all) {
                element->setAttribute(attribute.string(0), RWEString(joined(entry, used)), 1);
                used = entry.numberOfStrings();
            } else {
                element->setAttribute(attribute.string(0), RWEString(entry.string(used++)), 1);
            }
        }
    }
    if (used < entry.numberOfStrings()) element->appendText(RWEString(joined(entry, used)));

    const FormFileEntry* subentries = rule ? child(*rule, "SUBENTRIES") : nullptr;
    std::unique_ptr<CvXMLElement> lifted;
    if (subentries && hasKeyword(*subentries, "CDATA_LITERAL")) {
        std::string literal;
        for (int i = 0; i < entry.numberOfNodes(); ++i) literal += entry.entry(i)->writeToString("  ").view();
        if (!literal.empty()) element->appendCharacterData(RWEString(literal));
    } else {
        for (int i = 0; i < entry.numberOfNodes(); ++i) {
            FormFileEntry& sub = *entry.entry(i);
            if (!subentries) {
                auto carried = carryOver(sub);
                if (!carried) return nullptr;
                element->appendChild(carried.release());
                continue;
            }
            const FormFileEntry* found = nullptr;
            for (int r = 0; r < subentries->numberOfNodes() && !found; ++r) {
                const FormFileEntry& candidate = *subentries->entry(r);
                if (candidate.name() == "ENTRY" && matches(candidate, sub.name())) found = &candidate;
                if (candidate.name() == "ATTRIBUTE" && candidate.numberOfStrings() > 1 &&
                    candidate.string(0) == sub.name())
                    found = &candidate;
            }
            if (!found) return nullptr;
            if (found->name() == "ATTRIBUTE") {
                element->setAttribute(found->string(1), RWEString(joined(sub, 0)), 1);
                continue;
            }
            auto translated = translateEntry(sub, found);
            if (!translated) return nullptr;
            if (isUp(*found)) {
                if (!lifted) lifted = std::move(translated);
            } else {
                element->appendChild(translated.release());
            }
        }
    }
    return lifted ? std::move(lifted) : std::move(element);
}

}  // namespace

CvXMLElement* CvXMLFFETranslator::translate(FormFileEntry& request, FormFileEntry* rules) {
    if (!rules) return nullptr;
    const FormFileEntry* rule = nullptr;
    if (rules->name() == "ENTRY") {
        if (matches(*rules, request.name())) rule = rules;
    } else {
        for (int i = 0; i < rules->numberOfNodes() && !rule; ++i) {
            const FormFileEntry& candidate = *rules->entry(i);
            if (candidate.name() == "ENTRY" && matches(candidate, request.name())) rule = &candidate;
        }
    }
    if (!rule) return nullptr;
    return translateEntry(request, rule).release();
}
