#include "kit/vstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/exceptions.h"
#include "persist.h"

namespace {

template <class T>
void putLE(RWvostream& s, T v) {
    static_assert(std::endian::native == std::endian::little, "little-endian host expected");
    s.put(&v, sizeof v);
}

template <class T>
bool getLE(RWvistream& s, T& v) {
    return s.get(&v, sizeof v);
}

}  // namespace

RWvostream::~RWvostream() = default;
RWvostream& RWvostream::operator<<(char c) {
    put(&c, 1);
    return *this;
}
RWvostream& RWvostream::operator<<(int v) {
    putLE<int32_t>(*this, v);
    return *this;
}
RWvostream& RWvostream::operator<<(unsigned v) {
    putLE<uint32_t>(*this, v);
    return *this;
}
RWvostream& RWvostream::operator<<(long v) {
    putLE<int32_t>(*this, static_cast<int32_t>(v));
    return *this;
}
RWvostream& RWvostream::operator<<(unsigned long v) {
    putLE<uint32_t>(*this, static_cast<uint32_t>(v));
    return *this;
}
RWvostream& RWvostream::operator<<(double v) {
    putLE<double>(*this, v);
    return *this;
}
RWvostream& RWvostream::operator<<(const RWCString& s) {
    putLE<uint32_t>(*this, static_cast<uint32_t>(s.length()));
    put(s.data(), s.length());
    return *this;
}
RWvostream& RWvostream::operator<<(const char* s) {
    return *this << RWCString(s);
}

RWvistream::~RWvistream() = default;
RWvistream& RWvistream::operator>>(char& c) {
    get(&c, 1);
    return *this;
}
RWvistream& RWvistream::operator>>(int& v) {
    int32_t x = 0;
    if (getLE(*this, x)) v = x;
    return *this;
}
RWvistream& RWvistream::operator>>(unsigned& v) {
    uint32_t x = 0;
    if (getLE(*this, x)) v = x;
    return *this;
}
RWvistream& RWvistream::operator>>(long& v) {
    int32_t x = 0;
    if (getLE(*this, x)) v = x;
    return *this;
}
RWvistream& RWvistream::operator>>(unsigned long& v) {
    uint32_t x = 0;
    if (getLE(*this, x)) v = x;
    return *this;
}
RWvistream& RWvistream::operator>>(double& v) {
    double x = 0;
    if (getLE(*this, x)) v = x;
    return *this;
}
RWvistream& RWvistream::operator>>(RWCString& s) {
    uint32_t n = 0;
    if (!getLE(*this, n)) return *this;
    if (n > maxStringLength) throw RWxmsg("RWvistream: string length out of range");
    // Read in pieces, so that a length the input does not back costs no more memory than
    // the input itself.
    constexpr size_t piece = 1 << 16;
    std::string buf;
    for (size_t done = 0; done < n;) {
        const size_t k = std::min<size_t>(piece, n - done);
        buf.resize(done + k);
        if (!get(buf.data() + done, k)) return *this;
        done += k;
    }
    s = RWCString(std::move(buf));
    return *this;
}

void RWbostream::put(const void* data, size_t n) {
    os_.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
}
bool RWbostream::good() const {
    return os_.good();
}
bool RWbistream::get(void* data, size_t n) {
    is_.read(static_cast<char*>(data), static_cast<std::streamsize>(n));
    return static_cast<size_t>(is_.gcount()) == n;
}
bool RWbistream::good() const {
    return is_.good();
}

RWFile::RWFile(const char* path, const char* mode) : name_(path) {
    if (!path) return;
    int fd = -1;
    const char* m = mode;
    if (!m) {
        fd = ::open(path, O_RDWR | O_CLOEXEC);
        m = "rb+";
        if (fd < 0) {
            fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            m = "wb+";
        }
        if (fd >= 0) {
            fp_.reset(::fdopen(fd, m));
            if (!fp_) ::close(fd);
        }
        return;
    }
    std::string withE = std::string(m) + "e";  // glibc: close-on-exec
    fp_.reset(std::fopen(path, withE.c_str()));
}
RWFile::~RWFile() = default;
bool RWFile::Exists(const char* path) {
    struct stat st {};
    return path && ::stat(path, &st) == 0;
}
bool RWFile::Flush() {
    return fp_ && std::fflush(fp_.get()) == 0;
}
bool RWFile::SeekTo(long offset) {
    return fp_ && std::fseek(fp_.get(), offset, SEEK_SET) == 0;
}
bool RWFile::SeekToEnd() {
    return fp_ && std::fseek(fp_.get(), 0, SEEK_END) == 0;
}
long RWFile::CurOffset() const {
    return fp_ ? std::ftell(fp_.get()) : -1;
}
bool RWFile::IsEmpty() const {
    struct stat st {};
    return !fp_ || (::fstat(::fileno(fp_.get()), &st) == 0 && st.st_size == 0);
}
void RWFile::put(const void* data, size_t n) {
    if (!fp_ || std::fwrite(data, 1, n, fp_.get()) != n) failed_ = true;
}
bool RWFile::get(void* data, size_t n) {
    if (!fp_ || std::fread(data, 1, n, fp_.get()) != n) {
        failed_ = true;
        return false;
    }
    return true;
}
bool RWFile::good() const {
    return fp_ && !failed_;
}

// Recursive store. Tags: -1 nil, -2 a new object (then its class id and guts), k >= 0 the
// k-th object of this top-level store.
namespace {

constexpr int32_t kNil = -1;
constexpr int32_t kNew = -2;

struct StoreTable {
    int depth = 0;
    int32_t next = 0;  // the number of the next new object (item lists count too)
    std::unordered_map<const RWCollectable*, int32_t> index;
};
// One object of a top-level restore: whether this restore made it (or was given it to
// fill), whether its restore is complete, and whether an owner has taken it.
struct Restored {
    RWCollectable* obj;
    bool made;
    bool complete;
    bool owned;
};
struct RestoreTable {
    int depth = 0;
    std::vector<Restored> objects;
};
struct SizeTable {
    int depth = 0;
    std::unordered_set<const RWCollectable*> seen;
};
thread_local StoreTable storeTable;
thread_local RestoreTable restoreTable;
thread_local SizeTable sizeTable;

// Enters one level of a recursive operation; the outermost level clears the table.
template <class Table>
class Level {
  public:
    explicit Level(Table& t) : t_(t) { ++t_.depth; }
    ~Level() {
        if (--t_.depth == 0) t_ = Table{};
    }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

  private:
    Table& t_;
};

void storeObject(RWvostream& s, const RWCollectable* obj) {
    Level<StoreTable> level(storeTable);
    if (!obj) {
        s << kNil;
        return;
    }
    auto it = storeTable.index.find(obj);
    if (it != storeTable.index.end()) {
        s << it->second;
        return;
    }
    const int32_t k = storeTable.next++;
    storeTable.index.emplace(obj, k);
    s << kNew << static_cast<int32_t>(obj->isA());
    obj->saveGuts(s);
}

// Deepest nesting of objects a stream may hold; deeper input is refused rather than
// allowed to exhaust the stack.
constexpr int kMaxDepth = 1000;

// Frees what a failed top-level restore made, each object once: owners delete what they
// took, so only objects nobody took are deleted here, the last made first.
void discardRestored() {
    for (auto it = restoreTable.objects.rbegin(); it != restoreTable.objects.rend(); ++it)
        if (it->made && !it->owned) delete it->obj;
    restoreTable.objects.clear();
}

// Reads a tag; returns the object it names, or null for nil. `into` receives a new
// object's guts when given (its class must match). A reference may name only an object
// whose restore is complete and that was not given to fill, so restored objects never
// contain themselves; with `owned` the caller takes the object, which no other owner
// may have taken.
RWCollectable* restoreTagged(RWvistream& s, RWCollectable* into, bool owned,
                             const std::function<void()>* guts, int32_t expect) {
    if (restoreTable.depth > kMaxDepth) throw RWxmsg("RWvistream: objects nested too deeply");
    int32_t tag = 0;
    s >> tag;
    if (!s.good() && tag == 0) throw RWxmsg("RWvistream: unexpected end of input");
    if (tag == kNil) {
        if (into) throw RWxmsg("RWvistream: nil where an object is expected");
        return nullptr;
    }
    if (tag >= 0) {
        if (into) throw RWxmsg("RWvistream: reference where a new object is expected");
        if (static_cast<size_t>(tag) >= restoreTable.objects.size())
            throw RWxmsg("RWvistream: bad object reference");
        Restored& r = restoreTable.objects[static_cast<size_t>(tag)];
        if (!r.complete || !r.made)
            throw RWxmsg("RWvistream: reference to an object still being restored");
        if (owned && r.owned) throw RWxmsg("RWvistream: object owned twice");
        // Checked only now: an object an owner took may be gone already.
        if (expect >= 0 && r.obj->isA() != static_cast<RWClassID>(expect))
            throw RWxmsg("RWvistream: class mismatch");
        if (owned) r.owned = true;
        return r.obj;
    }
    if (tag != kNew) throw RWxmsg("RWvistream: bad object tag");
    int32_t id = 0;
    s >> id;
    if (id < 0 || id > 0xffff) throw RWxmsg("RWvistream: bad class id");
    if (expect >= 0 && id != expect) throw RWxmsg("RWvistream: class mismatch");
    RWCollectable* obj = into;
    if (obj) {
        if (obj->isA() != static_cast<RWClassID>(id)) throw RWxmsg("RWvistream: class mismatch");
    } else {
        obj = RWFactory::create(static_cast<RWClassID>(id));
        if (!obj) throw RWxmsg("RWvistream: unknown class id " + std::to_string(id));
    }
    // From here the table answers for a made object: a failure frees it, until the
    // caller that asked to own it has it.
    const size_t k = restoreTable.objects.size();
    restoreTable.objects.push_back(Restored{obj, !into, false, into != nullptr});
    if (guts)
        (*guts)();
    else
        obj->restoreGuts(s);
    Restored& done = restoreTable.objects[k];
    done.complete = true;
    done.owned = done.owned || owned;
    return obj;
}

// One level of a restore; the outermost level frees what a failure left behind.
RWCollectable* restoreObject(RWvistream& s, RWCollectable* into, bool owned,
                             const std::function<void()>* guts = nullptr, int32_t expect = -1) {
    Level<RestoreTable> level(restoreTable);
    if (restoreTable.depth > 1) return restoreTagged(s, into, owned, guts, expect);
    try {
        return restoreTagged(s, into, owned, guts, expect);
    } catch (...) {
        discardRestored();
        throw;
    }
}

}  // namespace

unsigned kitpersist::storeSize(const RWCollectable* obj) {
    Level<SizeTable> level(sizeTable);
    if (!obj || !sizeTable.seen.insert(obj).second) return 4;
    return 8 + obj->binaryStoreSize();
}

RWvostream& operator<<(RWvostream& s, const RWCollectable* obj) {
    storeObject(s, obj);
    return s;
}
RWvostream& operator<<(RWvostream& s, const RWCollectable& obj) {
    storeObject(s, &obj);
    return s;
}
RWvistream& operator>>(RWvistream& s, RWCollectable*& obj) {
    obj = restoreObject(s, nullptr, false);
    return s;
}
RWvistream& operator>>(RWvistream& s, RWCollectable& obj) {
    restoreObject(s, &obj, false);
    return s;
}
RWCollectable* rwRestoreOwned(RWvistream& s) {
    return restoreObject(s, nullptr, true);
}
RWCollectable* rwRestoreOwned(RWvistream& s, RWClassID id) {
    return restoreObject(s, nullptr, true, nullptr, id);
}
void rwRestoreOwnedItems(RWvistream& s, RWCollection& collection,
                         const std::function<void(RWCollectable*)>& take) {
    const std::function<void()> items = [&] {
        const uint32_t n = rwRestoreCount(s);
        for (uint32_t i = 0; i < n; ++i) take(rwRestoreOwned(s));
    };
    restoreObject(s, &collection, false, &items);
}
void rwRestoreOwnedItems(RWvistream& s, RWCollection& collection, RWClassID itemId,
                         const std::function<void(RWCollectable*)>& take) {
    const std::function<void()> items = [&] {
        const uint32_t n = rwRestoreCount(s);
        for (uint32_t i = 0; i < n; ++i) take(rwRestoreOwned(s, itemId));
    };
    restoreObject(s, &collection, false, &items);
}
uint32_t rwRestoreCount(RWvistream& s) {
    uint32_t n = 0;
    if (!s.get(&n, sizeof n)) throw RWxmsg("RWvistream: unexpected end of input");
    return n;
}

void rwStoreItems(RWvostream& s, RWClassID id, const std::vector<const RWCollectable*>& items) {
    Level<StoreTable> level(storeTable);
    ++storeTable.next;
    s << kNew << static_cast<int32_t>(id) << static_cast<unsigned>(items.size());
    for (const RWCollectable* item : items) storeObject(s, item);
}

unsigned rwItemsStoreSize(const std::vector<const RWCollectable*>& items) {
    Level<SizeTable> level(sizeTable);
    unsigned n = 12;  // tag, class id, count
    for (const RWCollectable* item : items) n += kitpersist::storeSize(item);
    return n;
}

RWCollectable* rwRestoreEnclosing(RWvistream& s) {
    int32_t tag = 0;
    s >> tag;
    if (!s.good() && tag == 0) throw RWxmsg("RWvistream: unexpected end of input");
    if (tag == kNil) return nullptr;
    if (tag < 0 || static_cast<size_t>(tag) >= restoreTable.objects.size())
        throw RWxmsg("RWvistream: bad reference to an enclosing object");
    const Restored& r = restoreTable.objects[static_cast<size_t>(tag)];
    if (r.complete) throw RWxmsg("RWvistream: reference to an object that does not enclose");
    return r.obj;
}
