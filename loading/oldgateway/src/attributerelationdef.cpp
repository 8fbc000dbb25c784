#include "oldgateway/attributerelationdef.h"

#include <iostream>

RWDEFINE_NAMED_COLLECTABLE(AttributeRelationDef, 0x7004, "AttributeRelationDef")

namespace {
RWEString take(RWETokenizer& tokens) {
    return RWEString(RWCString(tokens()));
}
}  // namespace

AttributeRelationDef::AttributeRelationDef() : _reverseName(name() + "(rev)") {}

AttributeRelationDef::AttributeRelationDef(short position, AttributeDefType type,
                                           RWETokenizer& tokens)
    : AttributeDef(position, type, tokens), _reverseName(name() + "(rev)") {
    RWEString related = take(tokens);
    if (nextAttrDef(related)) {
        tokens.rewind();
        related = _undefined;
    } else if (related.isNull()) {
        related = _undefined;
    } else {
        getValueBetweenQuotes(related, tokens);
    }
    _relatedName = related;
    while (extractRelationProperties(tokens)) {
    }
    extractLabel(tokens, _remoteLabel);
    extractReverse(tokens);
}

AttributeRelationDef::~AttributeRelationDef() = default;

bool AttributeRelationDef::operator==(const AttributeRelationDef& other) const {
    return AttributeDef::operator==(other) && _relatedName == other._relatedName;
}

int AttributeRelationDef::extractLabel(RWETokenizer& tokens, RWEString& label) {
    const RWEString word = take(tokens);
    if (word != "LABEL") {
        if (!word.isNull()) tokens.rewind();
        return 0;
    }
    const RWEString value = take(tokens);
    if (value.isNull()) return 0;
    if (nextAttrDef(value)) {
        tokens.rewind();
        return 0;
    }
    label = value;
    return 1;
}

int AttributeRelationDef::extractReverse(RWETokenizer& tokens) {
    const RWEString word = take(tokens);
    if (word != "REVERSE") {
        if (!word.isNull()) tokens.rewind();
        return 0;
    }
    int stored = 0;
    const RWEString value = take(tokens);
    if (!value.isNull()) {
        if (nextAttrDef(value) || value == "LABEL") {
            tokens.rewind();
        } else {
            _reverseName = value;
            stored = 1;
        }
    }
    if (extractLabel(tokens, _localLabel)) stored = 1;
    return stored;
}

void AttributeRelationDef::dprint(int indent, std::ostream& out, int newline) const {
    AttributeDef::dprint(indent, out, 1);
    out << "  Related Package Name: " << _relatedName;
    if (newline) out << "\n";
}
