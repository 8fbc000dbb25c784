#include <algorithm>
#include <utility>
#include <vector>

#include "domtree/xmlelement.h"
#include "kitext/clienttext.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "procmgr/dataconflict.h"
#include "procmgr/managedprocess.h"
#include "procmgr/pmclock.h"
#include "procmgr/processmanager.h"

namespace {

// The time formats of the two record kinds.
const char* const loadTimeFormat = "%m/%d/%y %H";
const char* const reportTimeFormat = "%Y/%m/%d %H:%M:%S";

}  // namespace

CvXMLDataDepend::CvXMLDataDepend(CvDataConflict& table, CvManagedProcess* process, int kind)
    : table(table), process(process), kind(kind) {}

CvXMLDataDepend::~CvXMLDataDepend() = default;

void CvXMLDataDepend::parse(const RWEString& text) {
    insideObject = 0;
    CvXMLParser parser(*this, CvXMLParser::ELEMENTS | CvXMLParser::TEXT | CvXMLParser::CDATA);
    int ok = 0;
    try {
        ok = parser.parse(text, 1);
    } catch (...) {
        logRefused();
        throw;
    }
    logRefused();
    if (!ok) throw CvException("XML. Invalid input.");
}

void CvXMLDataDepend::enter(const CvXMLElement& message) {
    try {
        walk(message);
    } catch (...) {
        logRefused();
        throw;
    }
    logRefused();
}

void CvXMLDataDepend::walk(const CvXMLElement& message) {
    insideObject = 0;
    // Depth first without recursion: each element's children, then its end.
    std::vector<std::pair<const CvXMLElement*, int>> path;
    open(message.getNodeName(), &message, nullptr);
    path.emplace_back(&message, 0);
    while (!path.empty()) {
        auto& [element, next] = path.back();
        if (next == element->getChildCount()) {
            endElement(element->getNodeName());
            path.pop_back();
            continue;
        }
        const CvXMLNode* node = element->getChildNode(next++);
        switch (node->getNodeType()) {
            case CvXMLNode::ELEMENT_NODE: {
                const auto* child = static_cast<const CvXMLElement*>(node);
                open(child->getNodeName(), child, nullptr);
                path.emplace_back(child, 0);
                break;
            }
            case CvXMLNode::TEXT_NODE:
                text(static_cast<const CvXMLCharacterData*>(node)->getData());
                break;
            default:
                CData(static_cast<const CvXMLCharacterData*>(node)->getData());
                break;
        }
    }
}

size_t CvXMLDataDepend::records(const CvXMLElement& message) {
    size_t n = 0;
    std::vector<const CvXMLElement*> pending{&message};
    while (!pending.empty()) {
        const CvXMLElement* element = pending.back();
        pending.pop_back();
        for (int i = 0; i < element->getChildCount(); ++i) {
            const CvXMLNode* node = element->getChildNode(i);
            if (node->getNodeType() == CvXMLNode::ELEMENT_NODE)
                pending.push_back(static_cast<const CvXMLElement*>(node));
            else if (node->getNodeType() == CvXMLNode::CDATA_SECTION_NODE)
                ++n;
        }
    }
    return n;
}

void CvXMLDataDepend::startElement(const RWEString& name, const CvNamedValuePairs& attributes) {
    open(name, nullptr, &attributes);
}

void CvXMLDataDepend::open(const RWEString& name, const CvXMLElement* element,
                           const CvNamedValuePairs* attributes) {
    if (name == "DATASET") {
        if (element) {
            const CvXMLAttr* given = element->getAttributeNode("Separator");
            if (given && !given->value().isNull()) separator = given->value()[0];
        } else {
            for (int i = 0; i < attributes->entries(); ++i)
                if (attributes->nameAt(i) == "Separator" && !attributes->valueAt(i).isNull())
                    separator = attributes->valueAt(i)[0];
        }
    } else if (name == "OBJECT") {
        insideObject = 1;
    }
}

void CvXMLDataDepend::endElement(const RWEString& name) {
    if (name == "OBJECT") insideObject = 0;
}

void CvXMLDataDepend::text(const RWEString&) {
    throw CvException("Unexpected text entry in XML.");
}

void CvXMLDataDepend::CData(const RWEString& data) {
    if (!insideObject) throw CvException("XML error. Unexpected CDATA when not in OBJECT: " + kitext::loggedText(data));
    RWEStringCollection fields;
    fields.split(data, RWEStringCollection::noStrip, separator);
    // Missing fields at the end read as empty texts.
    const int load = kind == 0;
    fields(load ? 3 : 4);
    const int first = load ? 0 : 1;
    const char* format = load ? loadTimeFormat : reportTimeFormat;
    const RWEString key = fields.getString(first);
    const RWTime start = fields.getTime(first + 1, format);
    const RWTime end = fields.getTime(first + 2, format);
    const int loaderSourceId = fields.getInt(first + 3);
    // An unread time would stand as the invalid time, which overlaps nothing: the record
    // would hide a load from the reports that read its data.
    if (!start.isValid() || !end.isValid()) {
        refuse(data);
        return;
    }
    if (load)
        table.addLoadDataDepend(process, loaderSourceId, key, start, end);
    else
        table.addReportDataDepend(process, fields.getInt(0), loaderSourceId, key, start, end);
}

void CvXMLDataDepend::refuse(const RWEString& record) {
    ++refused;
    if (examples.size() < kRefusedExamples) examples.push_back(kitext::loggedText(record));
}

void CvXMLDataDepend::logRefused() {
    if (refused == 0) return;
    RWEString line;
    if (refused == 1) {
        line = "Unreadable time in data dependency: " + examples[0];
    } else {
        line = RWEString::format(
            "Unreadable time in %zu data dependencies, the first %zu:", refused, examples.size());
        for (size_t i = 0; i < examples.size(); ++i)
            line += RWEString::format(" [%zu] ", i + 1) + examples[i];
    }
    refused = 0;
    examples.clear();
    if (process) process->log(line + "\n");
}

// ---- a table's messages

cvdependtable::Batch cvdependtable::batchOf(const CvXMLElement& message) {
    const CvXMLAttr* more = message.getAttributeNode("More");
    if (!more) return Batch::Whole;
    return more->value() == "1" ? Batch::More : Batch::Last;
}

RWEString cvdependtable::take(CvManagedProcess& owner, int kind, const CvXMLElement& message) {
    CvDataConflict& table = owner.processManager().dataConflict();
    const Batch batch = batchOf(message);
    const auto refuse = [&owner](const RWEString& reason) {
        owner.log("refused data dependencies: " + reason + "\n");
        owner.sendFailure(reason);
        return reason;
    };
    // The rest of a table dropped or refused while it arrived: each batch hears why.
    if (batch != Batch::Whole) {
        const RWEString dropped = table.refusedTable(&owner);
        if (!dropped.isNull()) {
            if (batch == Batch::Last) {
                table.endRefusedTable(&owner);
                // A last batch of no rows is a sender's end of a table it was told of
                // (PMDependTable after a refusal): answered, not logged again.
                if (CvXMLDataDepend::records(message) == 0) {
                    owner.sendFailure(dropped);
                    return dropped;
                }
            }
            return refuse(dropped);
        }
    }
    const size_t sent = CvXMLDataDepend::records(message);
    // What the process may hold, then what all clients together may.
    const size_t held = table.processEntries(&owner);
    if (sent > table.ownerLimit() - std::min(held, table.ownerLimit())) {
        // What came of the table before stays; a refused last batch still ends it.
        if (batch == Batch::Last) table.batchTaken(&owner, true, 0);
        return refuse(RWEString::format(
            "Too many data dependencies: %zu held and %zu more sent, more than %zu for one "
            "process (CVPM_MAX_DEPEND_ROWS)",
            held, sent, table.ownerLimit()));
    }
    const RWEString full = table.makeRoom(&owner, sent);
    if (!full.isNull()) {
        // At the total the table goes whole, so that what it held is free for the others.
        if (batch != Batch::Whole)
            table.refuseTable(&owner, batch == Batch::More ? full : RWEString());
        return refuse(full);
    }
    if (batch == Batch::More) table.batchArrives(&owner);
    try {
        CvXMLDataDepend(table, &owner, kind).enter(message);
    } catch (const CvException& e) {
        owner.sendFailure(e.why());
        throw;
    }
    if (batch != Batch::Whole)
        table.batchTaken(&owner, batch == Batch::Last, CvPMClock::monotonicSeconds());
    return RWEString();
}

RWEString cvdependtable::tooLarge(const RWEString& parserMessage) {
    return "Data dependency table too large: " + parserMessage +
           " (a table goes in batches, each one message)";
}
