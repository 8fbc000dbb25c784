// PMDependTable: a table of data dependencies that a loader or a report program sends to
// the process manager, in batches of kitext::kPmDependBatch that each stay well within
// what cvpm takes of one message (kitext/batchbounds.h). Every batch is one message of the
// table's own form, its root marked More="1" while more batches follow and More="0" on the
// last; cvpm answers each batch (Result "OK", or "FAIL" with its reason in Blocked), and the
// next batch goes only after the answer to the one before.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kitext/rwestring.h"

class CvXMLElement;
class PMLink;

class PMDependTable {
  public:
    // How long cvpm's answer to a batch may take.
    static constexpr int kAnswerSeconds = 120;

    // A message is "<" + root + attributes + " More=\"..\">" + head + rows + tail + "</" +
    // root + ">\n"; `attributes` begins with a blank unless empty. Nothing is sent yet.
    PMDependTable(PMLink& link, RWEString root, RWEString attributes, RWEString head,
                  RWEString tail);
    PMDependTable(const PMDependTable&) = delete;
    PMDependTable& operator=(const PMDependTable&) = delete;

    // One row: the text of one OBJECT element. The batch before it goes first when the
    // row would take it past its row or byte bound (a row longer than the byte bound goes
    // alone).
    void add(const RWEString& object);
    // Sends the last batch (also when the table has no row) and answers the number that
    // cvpm's answer to it carries in Blocked (a loader's conflicts, 0 for a report).
    int finish();
    // The rows added so far.
    size_t rows() const { return _rows; }

  private:
    // Sends the batch and waits for its answer: the Blocked number of an OK answer;
    // CvException "cvpm (<address>) refused the data dependencies: " + the reason for a
    // FAIL, the link's exceptions for no answer. A refused batch that is not the last is
    // followed by the table's end (a last batch of no rows, its answer not heeded).
    int sendBatch(bool last);
    // One message of the table with these rows; cvpm's answer.
    std::unique_ptr<CvXMLElement> send(bool last, const std::string& rows);

    PMLink& _link;
    RWEString _root;
    RWEString _attributes;
    RWEString _head;
    RWEString _tail;
    std::string _batch;
    size_t _batchRows = 0;
    size_t _rows = 0;
};
