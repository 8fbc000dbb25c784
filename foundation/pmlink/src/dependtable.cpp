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

int PMDependTable::sendBatch(bool last) {
    std::string message;
    message.reserve(_batch.size() + _head.length() + _tail.length() + 64);
    message += "<" + _root.str() + _attributes.str() + (last ? " More=\"0\">" : " More=\"1\">");
    message += _head.str();
    message += _batch;
    message += _tail.str();
    message += "</" + _root.str() + ">\n";
    _batch.clear();
    _batchRows = 0;
    _link.send(RWEString(std::move(message)));
    const std::unique_ptr<CvXMLElement> answer = _link.awaitResponse(kAnswerSeconds);
    if (answer->getAttribute("Result") != "OK")
        throw CvException("cvpm (" + _link.address() +
                          ") refused the data dependencies: " + answer->getAttribute("Blocked"));
    return rwLeadingInt(answer->getAttribute("Blocked").data());
}
