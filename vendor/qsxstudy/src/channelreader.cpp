#include "qsxstudy/channelreader.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "kit/collections.h"
#include "kitext/exception.h"
#include "kitext/tokenizer.h"
#include "qsxstudy/networkentities.h"

namespace {

// The id goes into the statements as a number: an optional minus and digits only.
bool isDecimalInteger(const RWEString& text) {
    const char* p = text.data();
    const char* end = p + text.length();
    if (p != end && *p == '-') ++p;
    if (p == end) return false;
    for (; p != end; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool inChannelRange(int n) { return n >= 1 && n <= 1999; }

// The key that puts a list in descending order; the lowest int has no negative and
// becomes the highest.
int negated(int value) { return value == INT_MIN ? INT_MAX : -value; }

}  // namespace

ChannelReader::ChannelReader(RWSortedVector& ampsList, RWSortedVector& tdmaList, int excludeAce,
                             const RWEString& vlafInstanceId, const RWEString& sortBy, int seqth,
                             int seqthT, const RWEString& selectFromList,
                             const RWEString& selectionMethod, int rangeFrom, int rangeTo)
    : _ampsList(ampsList),
      _tdmaList(tdmaList),
      _excludeAce(excludeAce),
      _vlafInstanceId(vlafInstanceId),
      _sortBy(sortBy),
      _seqth(seqth),
      _seqthT(seqthT),
      _selectFromList(selectFromList),
      _selectionMethod(selectionMethod),
      _rangeFrom(rangeFrom),
      _rangeTo(rangeTo) {
    if (!isDecimalInteger(_vlafInstanceId))
        throw CvException("Invalid VoiceLAF instance id: " + _vlafInstanceId);
    if (_sortBy == "Member") {
        _reverseAmps = _seqth != 1;
        _reverseTdma = _seqthT != 1;
    } else {
        _reverseAmps = false;
        _reverseTdma = false;
    }
    if (_selectFromList == "End") {
        _reverseAmps = !_reverseAmps;
        _reverseTdma = !_reverseTdma;
    }
    if (!inChannelRange(_rangeFrom)) _rangeFrom = 1;
    if (!inChannelRange(_rangeTo)) _rangeTo = 1999;
}

ChannelReader::~ChannelReader() = default;

RWEString ChannelReader::sqlVIC() const {
    RWEString sql(
        "select distinct r.vrchnl, r.vrno, c.tm, r.vrtech from hrx_cfg_rdtk_ctm r, "
        "hrx_cfg_ctm_info c where r.VLAF_INST_ID = ");
    sql += _vlafInstanceId;
    sql += " and r.stat = 'e' and tm>0 and r.system_id = c.system_id and r.ecp = c.ecp and "
           "r.cell = c.cell and r.vrno = c.vrno ";
    if (_excludeAce) sql += "and r.ace = 'n' ";
    return sql;
}

RWEString ChannelReader::sqlVIS() const {
    RWEString sql(
        "select distinct c.vrchnl, c.vrno, c.ltm, 'tdma' vrtech from hrx_cfg_tmrdtk_carrier c, "
        "hrx_cfg_tmrdtk_car_ts t where c.VLAF_INST_ID = ");
    sql += _vlafInstanceId;
    sql += " and t.stat = 'e' and tm>0 and c.system_id = t.system_id and c.ecp = t.ecp and "
           "c.cell = t.cell and c.microcell = t.microcell and c.vrno = t.vrno and "
           "c.carrier = t.carrier ";
    if (_excludeAce) sql += "and c.ace = 'n' ";
    return sql;
}

void ChannelReader::addObject(const RWEString&, const RWEString&, CvTokenizer& row) {
    auto channel = std::make_unique<Channel>(row);
    const int number = channel->channelNumber();
    const bool inRange = _rangeFrom <= number && number <= _rangeTo;
    if (_selectionMethod == "Manual") {
        channel->value(number);
        if (!inRange) return;
        _ampsList.insert(channel.get());
        channel.release();
        return;
    }
    int sortValue;
    if (_sortBy == "Channel")
        sortValue = number;
    else if (_sortBy == "Radio")
        sortValue = channel->radioNumber();
    else if (_sortBy == "Member")
        sortValue = channel->memberNumber();
    else
        return;
    const bool amps = channel->technology() == "amps";
    const bool reverse = amps ? _reverseAmps : _reverseTdma;
    channel->value(reverse ? negated(sortValue) : sortValue);
    if (!inRange) return;
    RWSortedVector& list = amps ? _ampsList : _tdmaList;
    list.insert(channel.get());
    channel.release();
}
