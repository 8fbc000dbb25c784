#include "pmlink/dependtable.h"

#include <memory>

#include "domtree/xmlelement.h"
#include "kit/leadingnumber.h"
#include "kitext/batchbounds.h"
#include "kitext/exception.h"
#include "pmlink/pmlink.h"

PMDependTable::PMDependTable(PMLink& link, RWEString root, RWEString attributes, RWEString head,
                             RWEString tail)
    : _link(link),
      _root(std::move(root)),
      _attributes(std::move(attributes)),
      _head(std::move(head)),
      _tail(std::move(tail)) {}

void PMDependTable::add(const RWEString& object) {
    if (!kitext::kPmDependBatch.takes(_batchRows, _batch.size(), object.length())) sendBatch(false);
    _batch.append(object.data(), object.length());
    ++_batchRows;
    ++_rows;
}

int PMDependTable::finish() {
    return sendBatch(true);
}

std::unique_ptr<CvXMLElement> PMDependTable::send(bool last, const std::string& rows) {
    std::string message;
    message.reserve(rows.size() + _head.length() + _tail.length() + 64);
    message += "<" + _root.str() + _attributes.str() + (last ? " More=\"0\">" : " More=\"1\">");
    message += _head.str();
    message += rows;
    message += _tail.str();
    message += "</" + _root.str() + ">\n";
    _link.send(RWEString(std::move(message)));
    return _link.awaitResponse(kAnswerSeconds);
}

int PMDependTable::sendBatch(bool last) {
    const std::unique_ptr<CvXMLElement> answer = send(last, _batch);
    _batch.clear();
    _batchRows = 0;
    if (answer->getAttribute("Result") != "OK") {
        // The table goes no further: its end is sent (a last batch of no rows), so that cvpm
        // takes the link's next table as a table of its own, not as the rest of this one.
        if (!last) {
            try {
                send(true, std::string());
            } catch (const CvException&) {
                // The refusal is what the caller hears.
            }
        }
        throw CvException("cvpm (" + _link.address() +
                          ") refused the data dependencies: " + answer->getAttribute("Blocked"));
    }
    return rwLeadingInt(answer->getAttribute("Blocked").data());
}
