#include "gwmodel/segments.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <stdexcept>
#include <string>

#include "conversions.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "sysutil/loguser.h"
#include "tracelog/trace.h"
#include "tracing.h"

namespace {

CvEnvironment segmentTrace("CVG_SEGMENT_TRACE");

[[noreturn]] void wrongType(const char* operation) {
    throw CvException(RWEString("Segment is wrong type to call CvDataSegment::") + operation +
                      "()");
}

uint32_t timeCell(const RWTime& t) {
    return static_cast<uint32_t>(t.seconds());
}

}  // namespace

// A counted immutable text shared by string cells.
class CvSharedText {
  public:
    explicit CvSharedText(const RWEString& text) : text_(text) {}
    void ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void unref() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    const RWEString& text() const { return text_; }

  private:
    std::atomic<int> refs_{1};
    const RWEString text_;
};

// --- CvDataSegment --------------------------------------------------------------------

CvDataSegment::~CvDataSegment() = default;

void CvDataSegment::badRow(int row) const {
    throw CvException(RWEString::format("Row %d is outside the data segment of %d rows.", row,
                                        length_));
}

double CvDataSegment::doubleValue(int) const {
    wrongType("doubleValue");
}
int CvDataSegment::intValue(int) const {
    wrongType("intValue");
}
RWTime CvDataSegment::timeValue(int) const {
    wrongType("timeValue");
}
const RWEString& CvDataSegment::stringValue(int) const {
    wrongType("stringValue");
}
CvRelation* CvDataSegment::relationValue(int) const {
    wrongType("relationValue");
}
void CvDataSegment::setInt(int, int) {
    wrongType("setInt");
}
void CvDataSegment::setDouble(int, double) {
    wrongType("setDouble");
}
void CvDataSegment::setString(int, const RWEString&) {
    wrongType("setString");
}
void CvDataSegment::setString(int row, const char* value) {
    setString(row, value ? RWEString(value) : RWEString());
}
void CvDataSegment::setTime(int, const RWTime&) {
    wrongType("setTime");
}
void CvDataSegment::setValue(int, CvValueBody*) {
    throw CvException("Internal Error: CvDataSegment::setValue() called");
}

// --- integer, time and double ----------------------------------------------------------

namespace {

// An empty field is null, anything else the field read by `convert`.
template <class Convert>
void readField(CvDataSegment& segment, int row, CvTokenizer& fields, Convert convert) {
    const RWEString field = fields.next();
    if (field.isNull())
        segment.setNull(row);
    else
        convert(field);
}

}  // namespace

CvIntSegment::~CvIntSegment() = default;

void CvIntSegment::read(int row, CvTokenizer& fields) {
    readField(*this, row, fields, [&](const RWEString& f) { setInt(row, rwLeadingInt(f.data())); });
}

int CvIntSegment::rawCompare(int row, CvDataSegment* other, int otherRow) {
    return cell(row) == other->intValue(otherRow) ? 1 : 0;
}

void CvIntSegment::setValue(int row, CvValueBody* value) {
    if (!value || value->isNull())
        setNull(row);
    else
        setInt(row, value->getInt());
}

CvTimeSegment::~CvTimeSegment() = default;

RWTime CvTimeSegment::timeValue(int row) const {
    return RWTime(static_cast<uint32_t>(cell(row)));
}

void CvTimeSegment::setTime(int row, const RWTime& value) {
    put(row, static_cast<int32_t>(timeCell(value)));
}

void CvTimeSegment::read(int row, CvTokenizer& fields) {
    readField(*this, row, fields, [&](const RWEString& f) {
        const GetDate date(f.data(), "%Y/%m/%d %H:%M:%S");
        if (date.isValid())
            setTime(row, date.time());
        else
            setNull(row);
    });
}

CvDoubleSegment::~CvDoubleSegment() = default;

void CvDoubleSegment::read(int row, CvTokenizer& fields) {
    readField(*this, row, fields,
              [&](const RWEString& f) { setDouble(row, gwmodel::leadingDouble(f.data())); });
}

int CvDoubleSegment::rawCompare(int row, CvDataSegment* other, int otherRow) {
    return cell(row) == other->doubleValue(otherRow) ? 1 : 0;
}

void CvDoubleSegment::setValue(int row, CvValueBody* value) {
    if (!value || value->isNull())
        setNull(row);
    else
        setDouble(row, value->getDouble());
}

// --- string ---------------------------------------------------------------------------

CvStringSegment::CvStringSegment(int length)
    : CvDataSegment(length), cells_(length > 0 ? new CvSharedText*[length]() : nullptr) {}

CvStringSegment::~CvStringSegment() {
    for (int i = 0; i < length_; ++i)
        if (cells_[i]) cells_[i]->unref();
}

void CvStringSegment::initialize() {
    for (int i = 0; i < length_; ++i) assign(i, nullptr);
}

void CvStringSegment::assign(int row, CvSharedText* text) {
    CvSharedText*& cell = cells_[row];
    if (cell) cell->unref();
    cell = text;
}

const RWEString& CvStringSegment::stringValue(int row) const {
    checkRow(row);
    const CvSharedText* text = cells_[row];
    return text ? text->text() : RWEString::_nullString;
}

void CvStringSegment::setString(int row, const RWEString& value) {
    checkRow(row);
    if (value.isNull()) {
        assign(row, nullptr);
        return;
    }
    const int stop = std::max(0, row - 10);
    for (int r = row - 1; r >= stop; --r) {
        CvSharedText* text = cells_[r];
        if (text && text->text().length() == value.length() && text->text() == value) {
            if (text == cells_[row]) return;
            text->ref();
            assign(row, text);
            return;
        }
    }
    assign(row, new CvSharedText(value));
}

void CvStringSegment::setNull(int row) {
    checkRow(row);
    assign(row, nullptr);
}

void CvStringSegment::read(int row, CvTokenizer& fields) {
    readField(*this, row, fields, [&](const RWEString& f) { setString(row, f); });
}

int CvStringSegment::rawCompare(int row, CvDataSegment* other, int otherRow) {
    const RWEString& a = stringValue(row);
    const RWEString& b = other->stringValue(otherRow);
    return a.length() == b.length() && a == b ? 1 : 0;
}

void CvStringSegment::setValue(int row, CvValueBody* value) {
    if (!value || value->isNull())
        setNull(row);
    else
        setString(row, value->getString());
}

int CvStringSegment::sharesText(int row, int otherRow) const {
    checkRow(row);
    checkRow(otherRow);
    return cells_[row] && cells_[row] == cells_[otherRow] ? 1 : 0;
}

// --- empty ----------------------------------------------------------------------------

CvEmptySegment::~CvEmptySegment() = default;

void CvEmptySegment::setNull(int) {
    throw CvException("Accessing CvEmptySegment::setNull()");
}
void CvEmptySegment::read(int, CvTokenizer&) {
    throw CvException("Accessing CvEmptySegment::read()");
}
int CvEmptySegment::rawCompare(int, CvDataSegment*, int) {
    throw CvException("Accessing CvEmptySegment::rawCompare()");
}

// --- data holders ---------------------------------------------------------------------

CvVirtualColumn::~CvVirtualColumn() = default;

CvSegmentHead::CvSegmentHead(CvSegmentMaster* master) : master_(master) {
    if (master_) master_->manage(this);
}

CvSegmentHead::~CvSegmentHead() {
    if (master_) master_->forget(this);
    deleteSegments();
    for (auto& chunk : chunks_) delete chunk.load(std::memory_order_relaxed);
}

int CvSegmentHead::relationCardinality(CvRowRef) {
    return 0;
}

void CvSegmentHead::place(int n, CvDataSegment* segment) {
    auto& chunk = chunks_[static_cast<size_t>(n >> chunkBits)];
    if (!chunk.load(std::memory_order_acquire)) chunk.store(new Chunk, std::memory_order_release);
    delete slot(n).exchange(segment, std::memory_order_acq_rel);
}

uint16_t CvSegmentHead::addSegment(int length, int index) {
    std::unique_ptr<CvDataSegment> segment(length != 0 ? newSegment(length)
                                                       : new CvEmptySegment());
    segment->initialize();
    if (index != -1) {
        if (static_cast<unsigned>(index) >= static_cast<unsigned>(nSegments()))
            throw std::out_of_range("CvSegmentHead::addSegment: no segment number " +
                                    std::to_string(index));
        place(index, segment.release());
        return static_cast<uint16_t>(index);
    }
    int n = nSegments();
    if (n >= maxChunks * chunkSlots) badSegment(n);
    place(n, segment.release());
    count_.store(n + 1, std::memory_order_release);
    return static_cast<uint16_t>(n);
}

void CvSegmentHead::deleteSegment(int index) {
    int n = nSegments();
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(n)) return;
    if (index + 1 == n) {
        count_.store(n - 1, std::memory_order_release);
        place(index, nullptr);
    } else {
        place(index, new CvEmptySegment());
    }
}

void CvSegmentHead::deleteSegments() {
    int n = nSegments();
    count_.store(0, std::memory_order_release);
    for (int i = 0; i < n; ++i) place(i, nullptr);
}

int CvSegmentHead::rawCompare(CvRowRef a, CvRowRef b) {
    return segment(a.segment)->rawCompare(a.row, segment(b.segment), b.row);
}

void CvSegmentHead::badSegment(int n) const {
    throw CvException(RWEString::format(
        "Segment number %d is not a data segment of the column (%d segments).", n,
        nSegments()));
}

CvIntData::~CvIntData() = default;
CvDoubleData::~CvDoubleData() = default;
CvStringData::~CvStringData() = default;
CvTimeData::~CvTimeData() = default;

// --- master ---------------------------------------------------------------------------

CvSegmentClient::~CvSegmentClient() = default;

RWEString CvSegmentClient::segmentClientName() const {
    return RWEString();
}

CvSegmentMaster::CvSegmentMaster(CvSegmentClient* client) : client_(client) {}

CvSegmentMaster::~CvSegmentMaster() = default;

void CvSegmentMaster::manage(CvSegmentHead* head) {
    auto at = std::lower_bound(heads_.begin(), heads_.end(), head);
    if (at == heads_.end() || *at != head) heads_.insert(at, head);
}

void CvSegmentMaster::forget(CvSegmentHead* head) {
    auto at = std::lower_bound(heads_.begin(), heads_.end(), head);
    if (at != heads_.end() && *at == head) heads_.erase(at);
    if (heads_.empty()) {
        numDataSegments_ = 0;
        free_.clear();
    }
}

void CvSegmentMaster::buildSegments(CvSegmentHead* head) {
    if (numDataSegments_ <= 0 || heads_.size() < 2) return;
    CvSegmentHead* model = heads_.front() != head ? heads_.front() : heads_[1];
    for (int n = 0; n < numDataSegments_; ++n) head->addSegment(model->segment(n)->length(), -1);
}

int CvSegmentMaster::addSegments(int length) {
    if (segmentTrace) trace("CvSegmentMaster::addSegments()", RWEString::format("Creating segments of length %d", length));
    if (length <= 0) throw CvException("Cannot service request to add zero length segments.");
    int number = -1;
    if (!free_.empty()) {
        number = free_.back();
        if (segmentTrace)
            trace("CvSegmentMaster::addSegments()",
                  RWEString::format("Using empty segment index %d", number));
    } else if (numDataSegments_ >= maxSegments) {
        const RWEString name = client_ ? client_->segmentClientName() : RWEString();
        throw CvException(RWEString::format(
            "Cannot add a data segment to package %s: all %d segment numbers are in use.",
            name.data(), maxSegments));
    }
    for (CvSegmentHead* head : heads_) head->addSegment(length, number);
    if (number >= 0) {
        free_.pop_back();
    } else {
        ++numDataSegments_;
        number = numDataSegments_ - 1;
    }
    if (segmentTrace)
        trace("CvSegmentMaster::addSegments()",
              RWEString::format("New segmentIndex = %d, numDataSegments = %d", number,
                                numDataSegments_));
    return number;
}

void CvSegmentMaster::deleteSegment(int index) {
    if (std::find(free_.begin(), free_.end(), index) != free_.end()) return;
    if (index < 0 || index >= numDataSegments_) return;
    if (segmentTrace)
        trace("CvSegmentMaster::deleteSegment()", RWEString::format("Deleting segmentIndex %d", index));
    for (CvSegmentHead* head : heads_) head->deleteSegment(index);
    RWEString message;
    if (index != numDataSegments_ - 1) {
        free_.push_back(index);
        message = RWEString::format("Marking empty segment index = %d", index);
    } else {
        --numDataSegments_;
        message = RWEString::format("Deleting last data segment index = %d", index);
    }
    message.appendFormat(", numDataSegments = %d", numDataSegments_);
    if (segmentTrace) trace("CvSegmentMaster::deleteSegment()", message);
}

void CvSegmentMaster::deleteAllSegments() {
    for (CvSegmentHead* head : heads_) head->deleteSegments();
    numDataSegments_ = 0;
    free_.clear();
}

void CvSegmentMaster::trace(const char* function, const RWEString& message) {
    gwmodel::traceTo(logUser(), function, message);
}
