// Binary persistence of values and collectables. Fixed widths and one byte order
// (little-endian): ints, longs and unsigneds are 4 bytes, doubles 8, strings a 4-byte
// length and their bytes. A recursive store keeps one object table per top-level store,
// so an object stored twice comes back as one object, and nil stays nil.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <vector>

#include "kit/cstring.h"
#include "kit/defs.h"

class RWCollectable;
class RWCollection;

class RWvostream {
  public:
    virtual ~RWvostream();
    virtual void put(const void* data, size_t n) = 0;
    virtual bool good() const = 0;

    RWvostream& operator<<(char c);
    RWvostream& operator<<(int v);
    RWvostream& operator<<(unsigned v);
    RWvostream& operator<<(long v);           // written as 32 bits
    RWvostream& operator<<(unsigned long v);  // written as 32 bits
    RWvostream& operator<<(double v);
    RWvostream& operator<<(const RWCString& s);
    RWvostream& operator<<(const char* s);
};

class RWvistream {
  public:
    virtual ~RWvistream();
    // Reads exactly n bytes; false (and the stream failed) when they are not there.
    virtual bool get(void* data, size_t n) = 0;
    virtual bool good() const = 0;

    RWvistream& operator>>(char& c);
    RWvistream& operator>>(int& v);
    RWvistream& operator>>(unsigned& v);
    RWvistream& operator>>(long& v);
    RWvistream& operator>>(unsigned long& v);
    RWvistream& operator>>(double& v);
    RWvistream& operator>>(RWCString& s);

    // Longest string a stream will read; a longer length marks the input as bad.
    static constexpr uint32_t maxStringLength = 1u << 28;
};

// Over a standard stream.
class RWbostream : public RWvostream {
  public:
    explicit RWbostream(std::ostream& os) : os_(os) {}
    void put(const void* data, size_t n) override;
    bool good() const override;

  private:
    std::ostream& os_;
};

class RWbistream : public RWvistream {
  public:
    explicit RWbistream(std::istream& is) : is_(is) {}
    bool get(void* data, size_t n) override;
    bool good() const override;

  private:
    std::istream& is_;
};

// A binary file, readable and writable. Opened "rb+" when it exists, else created "wb+",
// unless a mode is given. Close-on-exec.
class RWFile : public RWvostream, public RWvistream {
  public:
    explicit RWFile(const char* path, const char* mode = nullptr);
    ~RWFile() override;
    RWFile(const RWFile&) = delete;
    RWFile& operator=(const RWFile&) = delete;

    bool isValid() const { return static_cast<bool>(fp_); }
    static bool Exists(const char* path);
    bool Flush();
    bool SeekTo(long offset);
    bool SeekToBegin() { return SeekTo(0); }
    bool SeekToEnd();
    long CurOffset() const;
    bool IsEmpty() const;
    const char* GetName() const { return name_.data(); }

    void put(const void* data, size_t n) override;
    bool get(void* data, size_t n) override;
    bool good() const override;

    using RWvistream::operator>>;
    using RWvostream::operator<<;

  private:
    struct Closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> fp_;
    RWCString name_;
    bool failed_ = false;
};

// Recursive store and restore of collectables. Restoring makes objects through the
// factory; the caller owns what it gets. Bad input raises RWxmsg.
RWvostream& operator<<(RWvostream& s, const RWCollectable* obj);
RWvostream& operator<<(RWvostream& s, const RWCollectable& obj);
RWvistream& operator>>(RWvistream& s, RWCollectable*& obj);
// Restores into an existing object of the stored class.
RWvistream& operator>>(RWvistream& s, RWCollectable& obj);

// A restore hands out only objects whose own restore is complete, so no object comes back
// containing itself. An object that an owner deletes (a dictionary's association, the
// children of a tree) is restored through the calls below: a stream that gives one object
// two owners is bad. When a restore fails, each object it made is freed once: by the
// owner that took it, else by the restore.
//
// Restores an object that the caller owns from now on, whatever happens next.
RWCollectable* rwRestoreOwned(RWvistream& s);
// The same for an object that must be of class `id` (or nil): another class is refused
// before anything of it is made.
RWCollectable* rwRestoreOwned(RWvistream& s, RWClassID id);
// Restores a collection stored with operator<< into `collection` item by item: `take`
// receives each item (or null), owned by the caller from then on.
void rwRestoreOwnedItems(RWvistream& s, RWCollection& collection,
                         const std::function<void(RWCollectable*)>& take);
// The same for items that must be of class `itemId` (or nil).
void rwRestoreOwnedItems(RWvistream& s, RWCollection& collection, RWClassID itemId,
                         const std::function<void(RWCollectable*)>& take);
// Reads an item count; the end of input raises RWxmsg.
uint32_t rwRestoreCount(RWvistream& s);

// An owner that keeps its items in a container of its own stores them as a collection of
// class `id` would be stored (the list takes an object number as that collection would),
// so that rwRestoreOwnedItems reads them back into a collection of that class.
void rwStoreItems(RWvostream& s, RWClassID id, const std::vector<const RWCollectable*>& items);
// The bytes rwStoreItems writes, counted within the current recursive size count.
unsigned rwItemsStoreSize(const std::vector<const RWCollectable*>& items);
// Reads an object pointer that must be nil or name an object whose own restore is still
// going on: an object that encloses the one being restored (as a row names its table).
// Anything else makes the input bad. The caller does not own the object and must not use
// its contents before its restore is complete.
RWCollectable* rwRestoreEnclosing(RWvistream& s);
