// The identifier cross-reference: the lookup of every instance of the scenario contexts,
// the rewriting of the string literals inside inGroup calls of a scenario's expressions in
// either direction, and the adjustments for a 1.10 database.
#include <iostream>
#include <memory>
#include <unordered_set>
#include <vector>

#include "domtree/xmlelement.h"
#include "formula/expression.h"
#include "formula/literalnodes.h"
#include "formula/literals.h"
#include "formula/parser.h"
#include "hubclient/dsconnection.h"
#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "fieldtext.h"
#include "migratetrace.h"
#include "scenariomove/migrateenv.h"

using scenariomove::unescaped;
using scenariomove::trace;

namespace {

constexpr unsigned short kInGroupClass = 613;
constexpr unsigned short kStringLiteralClass = 523;

// The two columns of the lookup, key first. The first row of a key wins, so the rows come
// in instance order: the lowest instance id of a duplicated key is the one used.
const char* const kLookup[2] = {
    "select  concat(fullkey, cvn_entity.entity_name), to_char(instance_id) from   cvn_instance_context,   "
    "cvn_context,   cvn_entity where   cvn_instance_context.context_id = cvn_context.context_id   and "
    "cvn_context.context_use = 'S' and   cvn_entity.entity_id = cvn_instance_context.entity_id "
    "order by instance_id ",
    "select  to_char(instance_id), concat(fullkey, cvn_entity.entity_name) from   cvn_instance_context,   "
    "cvn_context,   cvn_entity where   cvn_instance_context.context_id = cvn_context.context_id   and "
    "cvn_context.context_use = 'S' and   cvn_entity.entity_id = cvn_instance_context.entity_id "
    "order by instance_id ",
};

std::vector<CvXMLElement*> elementsAt(const CvXMLElement& root, const char* path) {
    std::vector<CvXMLElement*> out;
    RWOrdered found;
    root.getNamedElements(found, path);
    for (size_t i = 0; i < found.entries(); ++i) out.push_back(static_cast<CvXMLElement*>(found.at(i)));
    return out;
}

RWCString stripped(const RWCString& text) {
    return strip(text, RWCString::both, ' ');
}

}  // namespace

namespace scenariomove {

RWCString activeUnlinked(const RWCString& text) {
    const RWCString core = stripped(text);
    if (core.isNull() || core == "0") return "!Active";
    return core + " OR !Active";
}

bool activeFilter(RWCString& text) {
    const size_t p = text.index("!inGroup(ParentId,");
    if (p == RW_NPOS) {
        const RWCString core = stripped(text);
        text = core.isNull() ? RWCString("Active") : core + " AND Active";
        return true;
    }
    int depth = 0;
    for (size_t i = p + 1; i < text.length(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // A quoted literal, with its escapes: its parentheses are text.
            for (++i; i < text.length() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            continue;
        }
        if (c != '(' && c != ')') continue;
        depth += c == '(' ? 1 : -1;
        if (depth <= 0) {
            text.insert(i + 1, " AND Active)");
            text.insert(p, "(");
            return true;
        }
    }
    return false;
}

}  // namespace scenariomove

SmartPtr<CvXMLElement> MigrateEnv::getDBLookup(int direction) {
    trace("MigrateEnv::getDBLookup()", "");
    const RWEString request = RWEString(
                                  "<QUERY Type='DB'><SET_VALUE Name='DB.DataSeparator' Value='|'/>"
                                  "<SQL Query=\"") +
                              kLookup[direction ? 1 : 0] + "\"/></QUERY>";
    return SmartPtr<CvXMLElement>(connection->runQuery(request));
}

void MigrateEnv::generateXref(XrefMap& map, int direction) {
    SmartPtr<CvXMLElement> reply = getDBLookup(direction);
    const RWEString named = reply->getAttribute("Separator");
    const char separator = named.isNull() ? '|' : named[0];
    for (CvXMLElement* row : elementsAt(*reply, "DATASET.DATA.OBJECT")) {
        if (!row->getCharacterData()) continue;
        Tokenizer fields(row->getCharacterDataString(), 0);
        const RWEString key = unescaped(fields.next(separator), separator);
        const RWEString value = unescaped(fields.next(separator), separator);
        if (!map.insert(key, value)) log(("Warning: duplicate cross-reference key: " + key + "\n").data(), 2);
    }
    log(("Num cross references found=" + RWEString(std::to_string(map.entries()).c_str()) + "\n").data(), 2);
}

void MigrateEnv::xrefScenario(CvXMLElement& scenario, XrefMap& map) {
    std::vector<CvXMLElement*> places = elementsAt(scenario, "QUERY.CLASS.FILTER");
    for (CvXMLElement* member : elementsAt(scenario, "QUERY.CLASS.DATAMEMBER")) places.push_back(member);
    for (CvXMLElement* place : places)
        if (CvXMLCharacterData* data = place->getCharacterData()) xrefExpression(*data, map);
    if (dbVersion != "1.10") return;

    CvXMLElementsByAttr byName(scenario, "QUERY.CLASS.DATAMEMBER", "Name");
    const RWOrdered unlinked = byName.elements("Unlinked");
    for (size_t i = 0; i < unlinked.entries(); ++i) {
        CvXMLCharacterData* data = static_cast<CvXMLElement*>(unlinked.at(i))->getCharacterData();
        if (data) data->setData(scenariomove::activeUnlinked(data->getData()));
    }
    for (CvXMLElement* cls : elementsAt(scenario, "QUERY.CLASS")) {
        int at = 0;
        CvXMLElement* filter = cls->getElement(at, "FILTER");
        if (!filter) filter = cls->appendElement("FILTER");
        CvXMLCharacterData* data = filter->getCharacterData();
        if (!data) data = filter->appendCharacterData("");
        RWCString text = data->getData();
        if (!scenariomove::activeFilter(text)) {
            std::cerr << "FILTER parse error\n" << std::flush;
            text = data->getData();
        }
        data->setData(text);
    }
}

void MigrateEnv::xrefExpression(CvXMLCharacterData& data, XrefMap& map) {
    const RWEString text = data.getData();
    CvParserState state;
    state.text = text;
    {
        CvExpParser parser(nullptr);
        parser.parseExpression(state);
    }
    std::unique_ptr<CvExpNode> root(state.root);
    state.root = nullptr;
    if (!root || !state.success)
        throw CvException("Warning: Expression parse: " + state.error + " : \n" + text + "\n");

    // Every string literal below an inGroup call, once, in the order first met: a literal
    // below two nested calls is translated once, from its original text.
    TypeNodeRecorder calls(kInGroupClass);
    root->traverse(calls);
    TypeNodeRecorder literals(kStringLiteralClass);
    for (int i = 0; i < calls.nodeCount(); ++i) calls.node(i)->traverse(literals);
    std::unordered_set<CvExpNode*> seen;
    for (int i = 0; i < literals.nodeCount(); ++i) {
        auto* literal = static_cast<CvExpLiteralAttrNode*>(literals.node(i));
        if (!seen.insert(literal).second) continue;
        const RWEString key = literal->value().getString();
        RWEString value;
        if (!map.find(key, value) || value.isNull()) throw CvException("Xref failed for id: " + key);
        literal->setValue(CvValue(new CvExpStringAttr(value)));
    }
    data.setData(root->asString());
}
