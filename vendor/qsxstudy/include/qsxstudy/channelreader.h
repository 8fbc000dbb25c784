// Reads the equipped channels of one voice LAF into two channel lists, in the order a PLM
// mode picks them. The caller empties the lists, builds the reader over them, runs sqlVIC()
// and then sqlVIS() on one request (reset between them) and parses each answer with an
// XMLResponse whose target is the reader:
//
//   ChannelReader reader(v.ampsChannels(), v.tdmaChannels(), excludeAce, v.instanceId(),
//                        sortBy, v.seqth(), v.seqthT(), selectFromList, method, from, to);
//   CvXMLQuery q('|', CvXMLQueryBuilder::_QUERY, CvXMLQuery::_DB);
//   q.addSql(reader.sqlVIC(), "");  ... executeQuery, writeToString, XMLResponse(&reader)
//   q.reset(); q.addSql(reader.sqlVIS(), ""); ...
//
// "Manual" puts every channel in range into the first list keyed by its channel number.
// Otherwise the key is the channel, radio or member number as `sortBy` names it (other
// texts drop every channel), negated when its list runs backwards; "amps" channels go to
// the first list, all others to the second, and a channel number outside the range is
// dropped. Equal keys keep the order of the answer rows.
#pragma once

#include "hubclient/xmlresponse.h"
#include "kitext/rwestring.h"

class RWSortedVector;

class ChannelReader : public XMLResponseTarget {
  public:
    // The lists are not owned; the channels inserted belong to their owner. An instance id
    // that is not a decimal integer raises CvException. A range end outside 1 to 1999
    // becomes 1 (from) or 1999 (to).
    ChannelReader(RWSortedVector& ampsList, RWSortedVector& tdmaList, int excludeAce,
                  const RWEString& vlafInstanceId, const RWEString& sortBy, int seqth, int seqthT,
                  const RWEString& selectFromList, const RWEString& selectionMethod,
                  int rangeFrom, int rangeTo);
    ~ChannelReader() override;

    // The voice LAF's analogue channels and their radios' member numbers.
    RWEString sqlVIC() const;
    // Its digital carriers, reported with the technology 'tdma'.
    RWEString sqlVIS() const;

    // One answer row: channel number, radio number, member number, technology.
    void addObject(const RWEString& id, const RWEString& parent, CvTokenizer& row) override;

  private:
    RWSortedVector& _ampsList;
    RWSortedVector& _tdmaList;
    int _excludeAce;
    RWEString _vlafInstanceId;
    RWEString _sortBy;
    int _seqth;
    int _seqthT;
    RWEString _selectFromList;
    RWEString _selectionMethod;
    int _rangeFrom;
    int _rangeTo;
    bool _reverseAmps = true;
    bool _reverseTdma = true;
};
