#include "hubcore/cachedata.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "hubtrace.h"
#include "kit/exceptions.h"
#include "kit/cancelshield.h"
#include "kit/thread.h"
#include "kitext/exception.h"
#include "kitext/zlib.h"
#include "sockipc/socketstream.h"
#include "sysutil/formfile.h"

namespace {

const RWTime& timeZero() {
    static const RWTime* zero = new RWTime(0UL);
    return *zero;
}

// The completion stamp of the parenthesised answer: "(COMPLETED ", a quote, 19 characters
// of "%Y/%m/%d %H:%M:%S", a quote and ")".
constexpr std::string_view stampMarker = "(COMPLETED ";
constexpr size_t stampLength = 31;

// The text without its first completion stamp.
std::string_view withoutStamp(std::string_view text, std::string& scratch) {
    const size_t at = text.find(stampMarker);
    if (at == std::string_view::npos) return text;
    const size_t end = std::min(text.size(), at + stampLength);
    scratch.assign(text.data(), at);
    scratch.append(text.data() + end, text.size() - end);
    return scratch;
}

}  // namespace

const RWTime& CacheData::_timeZero = timeZero();

// ---- CacheDataImp ----

CacheDataImp::CacheDataImp(const RWEString& id, int status, int priority, const RWTime* validUntil)
    : _status(status), _priority(static_cast<uint8_t>(priority)), _id(id) {
    if (validUntil) _validUntil.store(validUntil->seconds());
}

CacheDataImp::~CacheDataImp() {
    std::lock_guard<std::mutex> guard(_lock);
    _completion.notify_all();
}

RWEString CacheDataImp::id() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _id;
}

void CacheDataImp::id(const RWEString& id) {
    std::lock_guard<std::mutex> guard(_lock);
    _id = id;
}

bool CacheDataImp::hasId(const RWEString& id) const {
    std::lock_guard<std::mutex> guard(_lock);
    return _id == id;
}

int CacheDataImp::status(int s) {
    std::lock_guard<std::mutex> guard(_lock);
    int raised = 0;
    if (_status.load(std::memory_order_relaxed) < s) {
        _status.store(s, std::memory_order_release);
        raised = 1;
        if (s == 8 && _tally) _tally->failed.store(true);
    }
    _completion.notify_all();
    return raised;
}

uint64_t CacheDataImp::size() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _bytes;
}

void CacheDataImp::resized(int64_t delta) {
    _bytes = static_cast<uint64_t>(static_cast<int64_t>(_bytes) + delta);
    if (_tally) _tally->bytes.fetch_add(delta * _holds);
}

void CacheDataImp::attach(const std::shared_ptr<CacheTally>& tally) {
    std::lock_guard<std::mutex> guard(_lock);
    if (_tally != tally) {
        // Held by another cache before: counted by the new one only.
        if (_tally) _tally->bytes.fetch_sub(static_cast<int64_t>(_bytes) * _holds);
        _tally = tally;
        _holds = 0;
    }
    ++_holds;
    tally->bytes.fetch_add(static_cast<int64_t>(_bytes));
    if (_status.load() == 8) tally->failed.store(true);
}

void CacheDataImp::detach(const std::shared_ptr<CacheTally>& tally) {
    std::lock_guard<std::mutex> guard(_lock);
    if (_tally != tally || _holds == 0) return;
    tally->bytes.fetch_sub(static_cast<int64_t>(_bytes));
    if (--_holds == 0) _tally.reset();
}

size_t CacheDataImp::pieceCount() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _data.size();
}

void CacheDataImp::clear() {
    std::lock_guard<std::mutex> guard(_lock);
    _data.clear();
    resized(-static_cast<int64_t>(_bytes));
    ++_generation;
}

void CacheDataImp::prepend(const RWEString& text) {
    auto piece = std::make_shared<const RWEString>(text);
    std::lock_guard<std::mutex> guard(_lock);
    resized(static_cast<int64_t>(piece->length()));
    _data.insert(_data.begin(), std::move(piece));
    ++_generation;
}

void CacheDataImp::append(const RWEString& text) {
    append(RWEString(text));
}

void CacheDataImp::append(RWEString&& text) {
    auto piece = std::make_shared<const RWEString>(std::move(text));
    std::lock_guard<std::mutex> guard(_lock);
    resized(static_cast<int64_t>(piece->length()));
    _data.push_back(std::move(piece));
    ++_generation;
}

void CacheDataImp::completedAt(const RWTime& t) {
    static std::atomic<uint64_t> stamps{0};
    _completionOrder.store(++stamps, std::memory_order_release);
    _completedAt.store(t.seconds(), std::memory_order_release);
    unsigned long zero = 0;
    _validUntil.compare_exchange_strong(zero, t.seconds(), std::memory_order_acq_rel);
}

void CacheDataImp::returnWhenComplete() const {
    _waiters.fetch_add(1);
    std::unique_lock<std::mutex> guard(_lock);
    while (_status.load(std::memory_order_acquire) < 4) {
        if (rwCancellationRequested()) {
            // The last waiter of a run whose client has gone takes the run with it.
            const bool last = _waiters.fetch_sub(1) == 1;
            const std::shared_ptr<std::atomic<bool>> run = _runFlag;
            guard.unlock();
            if (last && _runnerGone.load()) RWCancellationShield::cancel(run);
            rwServiceCancellation();
        }
        _completion.wait_for(guard, std::chrono::milliseconds(200));
    }
    _waiters.fetch_sub(1);
}

void CacheDataImp::runShared(const std::function<void()>& work) {
    RWCancellationShield shield([this] {
        _runnerGone.store(true);
        return _waiters.load() == 0;
    });
    {
        std::lock_guard<std::mutex> guard(_lock);
        _runFlag = shield.flag();
    }
    struct Clear {
        CacheDataImp& item;
        ~Clear() {
            std::lock_guard<std::mutex> guard(item._lock);
            item._runFlag.reset();
        }
    } clear{*this};
    work();
}

// The pieces are compressed outside the lock into new pieces, which replace the old ones
// under the lock only when the compressed form pays and the text did not change meanwhile.
int CacheDataImp::compress(uint64_t sizeThreshold, float ratioThreshold, int level) {
    std::vector<Piece> plain;
    uint64_t generation = 0;
    uint64_t plainSize = 0;
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_compressed.load(std::memory_order_relaxed)) return 0;
        for (const Piece& p : _data) plainSize += p->length();
        if (plainSize <= sizeThreshold) return 0;
        plain = _data;
        generation = _generation;
    }
    std::vector<Piece> packed;
    packed.reserve(plain.size());
    uint64_t packedSize = 0;
    for (const Piece& p : plain) {
        auto z = std::make_shared<const RWEString>(ZLIB::compress(*p, level, 1));
        packedSize += z->length();
        packed.push_back(std::move(z));
    }
    const double ratio = static_cast<double>(packedSize) / static_cast<double>(plainSize);
    if (ratio >= static_cast<double>(ratioThreshold)) {
        if (hubcore::dataCacheTrace().on())
            hubcore::trace("CacheDataImp::compress(...)", "won't compress sufficiently");
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_generation != generation || _compressed.load(std::memory_order_relaxed)) {
            if (hubcore::dataCacheTrace().on())
                hubcore::trace("CacheDataImp::compress(...)",
                               "text changed while compressing - left as it is");
            return 0;
        }
        _data.swap(packed);
        resized(static_cast<int64_t>(packedSize) - static_cast<int64_t>(_bytes));
        ++_generation;
        _compressed.store(1, std::memory_order_release);
    }
    if (hubcore::dataCacheTrace().on())
        hubcore::trace("CacheDataImp::compress(...)",
                       "ratio: " + std::string(RWEString(ratio, RWEString::formatDouble).data()));
    return 1;
}

std::vector<RWEString> CacheDataImp::plainPieces() const {
    std::vector<Piece> pieces;
    bool compressed;
    {
        std::lock_guard<std::mutex> guard(_lock);
        pieces = _data;
        compressed = _compressed.load(std::memory_order_relaxed) != 0;
    }
    std::vector<RWEString> out;
    out.reserve(pieces.size());
    for (const Piece& p : pieces) out.push_back(compressed ? RWEString(ZLIB::decompress(*p, 1)) : *p);
    return out;
}

bool CacheDataImp::dataEqual(const CacheDataImp& other) const {
    if (this == &other) return true;
    try {
        const std::vector<RWEString> mine = plainPieces();
        const std::vector<RWEString> theirs = other.plainPieces();
        if (mine.size() != theirs.size()) return false;
        for (size_t i = 0; i < mine.size(); ++i) {
            if (mine[i].length() != theirs[i].length()) return false;
            std::string a, b;
            if (withoutStamp(mine[i].view(), a) != withoutStamp(theirs[i].view(), b)) return false;
        }
        return true;
    } catch (const RWxmsg& e) {
        if (hubcore::dataCacheTrace().on()) hubcore::trace("CacheDataImp::dataEqual()", e.why());
        return false;
    }
}

bool CacheDataImp::operator==(const CacheDataImp& other) const {
    if (this == &other) return true;
    if ((status() & other.status()) == 0) return false;
    return other.hasId(id());
}

void CacheDataImp::writeToStream(SocketStream& s) const {
    std::lock_guard<std::mutex> guard(_lock);
    const bool compressed = _compressed.load(std::memory_order_relaxed) != 0;
    // Small pieces go out gathered, up to 256 KB a write; a large one as it is.
    constexpr size_t kBatch = 256 * 1024;
    std::string batch;
    auto send = [&s](const char* data, size_t length) {
        if (s.write(data, static_cast<int>(length)) != -1) return true;
        if (hubcore::dataCacheTrace().on())
            hubcore::trace("CacheDataImp::writeToStream(SocketStream&)",
                           std::string("Write failed") + std::strerror(errno));
        s.disconnect();
        return false;
    };
    for (const Piece& p : _data) {
        if (p->isNull()) {
            if (hubcore::dataCacheTrace().on())
                hubcore::trace("CacheDataImp::writeToStream(...)", "empty data");
            continue;
        }
        RWCString inflated;
        if (compressed) inflated = ZLIB::decompress(*p, 1);
        const RWCString& text = compressed ? inflated : *p;
        if (batch.size() + text.length() > kBatch && !batch.empty()) {
            if (!send(batch.data(), batch.size())) return;
            batch.clear();
        }
        if (text.length() >= kBatch) {
            if (!send(text.data(), text.length())) return;
        } else {
            batch.append(text.data(), text.length());
        }
    }
    if (!batch.empty()) send(batch.data(), batch.size());
}

void CacheDataImp::writeToStream(std::ostream& os) const {
    std::lock_guard<std::mutex> guard(_lock);
    const bool compressed = _compressed.load(std::memory_order_relaxed) != 0;
    os.width(0);
    for (const Piece& p : _data) {
        if (p->isNull()) {
            if (hubcore::dataCacheTrace().on())
                hubcore::trace("CacheDataImp::writeToStream(...)", "empty data");
            continue;
        }
        if (compressed) {
            const RWCString text = ZLIB::decompress(*p, 1);
            os.write(text.data(), static_cast<std::streamsize>(text.length()));
        } else {
            os.write(p->data(), static_cast<std::streamsize>(p->length()));
        }
    }
}

void CacheDataImp::writeToString(RWEString& out) const {
    std::lock_guard<std::mutex> guard(_lock);
    const bool compressed = _compressed.load(std::memory_order_relaxed) != 0;
    for (const Piece& p : _data) {
        if (p->isNull()) {
            if (hubcore::dataCacheTrace().on())
                hubcore::trace("CacheDataImp::writeToString(...)", "empty data");
            continue;
        }
        if (compressed)
            out += ZLIB::decompress(*p, 1);
        else
            out += *p;
    }
}

FormFileEntry* CacheDataImp::generateDescriptionEntry() const {
    auto* item = new FormFileEntry("Item", 1, 0);
    item->newentry("Id", id().data());
    if (hubcore::dataCacheTrace().on())
        item->newentry("Ptr", std::to_string(reinterpret_cast<uintptr_t>(this)).c_str());
    item->newentry("Size", std::to_string(size()).c_str());
    const int s = status();
    if (s == CacheData::New || s == CacheData::Executing) {
        item->newentry("Status", "Pending");
    } else if (s == CacheData::Complete) {
        item->newentry("Status", "Complete");
        const char* format = "%Y/%m/%d %H:%M:%S";
        item->newentry("Completed At", completedAt().asString(format).data());
        item->newentry("Valid Until", validUntil().asString(format).data());
        if (priority()) item->newentry("Locked in cache", nullptr);
        if (isCompressed()) item->newentry("Compressed", nullptr);
    } else {
        item->newentry("Status", "Error");
    }
    return item;
}

void CacheDataImp::getDataCopy(RWTPtrOrderedVector<RWEString>& out, int& compressed) const {
    std::lock_guard<std::mutex> guard(_lock);
    compressed = _compressed.load(std::memory_order_relaxed);
    for (const Piece& p : _data) out.append(new RWEString(*p));
}

// ---- CacheData ----

CacheData::CacheData(const RWEString id, int status, int priority, RWTime* validUntil)
    : _body(std::make_shared<CacheDataImp>(id, status, priority, validUntil)) {}

const CacheDataImp& CacheData::body() const {
    if (!_body) throw RWTHRInvalidPointer("Invalid pointer");
    return *_body;
}

CacheDataImp& CacheData::body() {
    if (!_body) throw RWTHRInvalidPointer("Invalid pointer");
    return *_body;
}

RWEString CacheData::id() const {
    return body().id();
}
bool CacheData::hasId(const RWEString& id) const {
    return _body && _body->hasId(id);
}
void CacheData::id(const RWEString& id) {
    if (_body) _body->id(id);
}
int CacheData::status() const {
    return _body ? _body->status() : Error;
}
int CacheData::status(DataStatus s) {
    return _body ? _body->status(s) : 0;
}
int CacheData::priority() const {
    return _body ? _body->priority() : 0;
}
int CacheData::isCompressed() const {
    return _body ? _body->isCompressed() : 0;
}
uint64_t CacheData::size() const {
    return body().size();
}
void CacheData::clear() {
    body().clear();
}
void CacheData::prepend(const RWEString& text) {
    body().prepend(text);
}
void CacheData::append(const RWEString& text) {
    body().append(text);
}
void CacheData::append(RWEString&& text) {
    body().append(std::move(text));
}
RWTime CacheData::completedAt() const {
    return _body ? _body->completedAt() : _timeZero;
}
uint64_t CacheData::completionOrder() const {
    return _body ? _body->completionOrder() : 0;
}

void CacheData::completedAt(const RWTime& t) {
    if (_body) _body->completedAt(t);
}
RWTime CacheData::validUntil() const {
    return _body ? _body->validUntil() : _timeZero;
}
void CacheData::validUntil(const RWTime& t) {
    if (_body) _body->validUntil(t);
}
void CacheData::returnWhenComplete() const {
    if (_body) _body->returnWhenComplete();
}
void CacheData::attach(const std::shared_ptr<CacheTally>& tally) const {
    if (_body) _body->attach(tally);
}
void CacheData::detach(const std::shared_ptr<CacheTally>& tally) const {
    if (_body) _body->detach(tally);
}
void CacheData::runShared(const std::function<void()>& work) {
    if (_body)
        _body->runShared(work);
    else
        work();
}
int CacheData::compress(uint64_t sizeThreshold, float ratioThreshold, int level) {
    return _body ? _body->compress(sizeThreshold, ratioThreshold, level) : 0;
}
bool CacheData::dataEqual(const CacheData& other) const {
    if (_body == other._body) return true;
    if (!_body || !other._body) return false;
    return _body->dataEqual(*other._body);
}
bool CacheData::operator==(const CacheData& other) const {
    if (_body == other._body) return true;
    if (!_body || !other._body) return false;
    return *_body == *other._body;
}
void CacheData::writeToStream(SocketStream& s) const {
    if (_body) _body->writeToStream(s);
}
void CacheData::writeToStream(std::ostream& os) const {
    if (_body) _body->writeToStream(os);
}
void CacheData::writeToString(RWEString& out) const {
    if (_body) _body->writeToString(out);
}
FormFileEntry* CacheData::generateDescriptionEntry() const {
    return _body ? _body->generateDescriptionEntry() : nullptr;
}
CacheDataImp& CacheData::cacheDataImp() {
    return body();
}
const CacheDataImp& CacheData::cacheDataImp() const {
    return body();
}

SocketStream& operator<<(SocketStream& s, const CacheData& data) {
    data.writeToStream(s);
    return s;
}

std::ostream& operator<<(std::ostream& os, const CacheData& data) {
    data.writeToStream(os);
    return os;
}
