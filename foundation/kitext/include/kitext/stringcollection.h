// Containers of text that own and copy their strings:
//  RWEStringCollection  an ordered list of strings with typed access, splitting,
//                       chunking, stripping and joining;
//  RWEStringMap         name -> value with typed look-ups;
//  CvNamedValuePairs    name/value pairs in insertion order, names may repeat.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "kit/collectable.h"
#include "kit/tcollections.h"
#include "kit/time.h"
#include "kitext/rwestring.h"

class RWEStringCollection : public RWCollectable {
  public:
    // Passed unchanged as the strip kind of RWEString::stripWhiteSpace.
    enum StripType { noStrip = 0, stripLeading = 1, stripTrailing = 2, stripBoth = 3 };

    RWEStringCollection();
    RWEStringCollection(const RWEStringCollection& other);
    RWEStringCollection& operator=(const RWEStringCollection& other);
    ~RWEStringCollection() override;

    int entries() const { return static_cast<int>(items_.size()); }
    // Item i; an index outside 0 .. entries()-1 raises CvException.
    const RWCollectableString& operator()(int i) const;
    const RWCollectableString& operator[](int i) const { return (*this)(i); }
    // Item i, appending empty strings until it exists; a negative i raises CvException.
    RWCollectableString& operator()(int i);

    // Typed reads of item i (atoi / atof: 0 for text that is not a number); an index
    // outside the collection raises CvException.
    int getInt(int i) const;
    double getDouble(int i) const;
    RWEString getString(int i) const;
    // Item i read by GetDate with `format` (an invalid time when it does not match).
    RWTime getTime(int i, const RWEString& format) const;

    void insert(const RWEString& text);
    // Appends the fields of `text` cut at `separator`, empty fields kept; returns
    // entries() afterwards.
    int split(const RWEString& text, StripType strip, char separator);
    // Deletes the last item; nothing when empty.
    void pop();
    // Appends `text` in pieces of at most n characters, never cutting through "]]>" at
    // its first bracket; n < 1 appends the text whole.
    void insertAndSplit(const RWEString& text, int n);
    void clearAndDestroy() { items_.clear(); }
    void stripContents(StripType type);
    RWEString concat(char separator) const;

  private:
    const RWCollectableString& checked(int i) const;
    std::vector<std::unique_ptr<RWCollectableString>> items_;
};

// The hash object of RWEString keys: the kit's fixed string hash.
struct RWEStringHash {
    unsigned operator()(const RWEString& s) const { return rweStringHash(s); }
};

class RWEStringMap {
  public:
    using Map = RWTValHashMap<RWEString, RWEString, RWEStringHash>;

    explicit RWEStringMap(int buckets);
    virtual ~RWEStringMap();

    // 1 and `out` set when the name is present; 0 and `out` untouched otherwise. The
    // typed look-ups and value() go through this.
    virtual int stringValue(const RWEString& name, RWEString& out) const;
    virtual int intValue(const RWEString& name, int& out) const;
    virtual int doubleValue(const RWEString& name, double& out) const;
    // 1 and `out` = the value read by GetDate with `format` when the name is present.
    virtual int timeValue(const RWEString& name, RWTime& out, const RWEString& format) const;
    virtual int numValues() const;
    // A name already present keeps its first value.
    virtual void addValue(const RWEString& name, const RWEString& value);
    virtual void clear();
    // The value, or the empty string.
    virtual RWEString value(const RWEString& name) const;

    Map& getNamedValues() { return map_; }
    const Map& getNamedValues() const { return map_; }

  private:
    Map map_;
};

class CvNamedValuePairs {
  public:
    // A name or value given as an RWEString or a C string (null counts as empty).
    class Text {
      public:
        Text(const char* s);       // NOLINT: implicit by design
        Text(const RWCString& s);  // NOLINT
        RWEString string() const { return RWEString(p_, n_); }

      private:
        friend class CvNamedValuePairs;
        const char* p_;
        size_t n_;
    };

    CvNamedValuePairs() = default;
    CvNamedValuePairs(const CvNamedValuePairs& other) = default;
    CvNamedValuePairs& operator=(const CvNamedValuePairs& other) = default;
    ~CvNamedValuePairs();

    // Appends the pair without looking for the name.
    void add(const Text& name, const Text& value);
    // Replaces the value of the first pair with that name, or adds the pair.
    void set(const Text& name, const Text& value);
    // The value of the first pair with that name, or the shared empty string.
    const RWEString& value(const char* name) const;
    // The index of the first pair with that name (same length and bytes), or -1.
    int findName(const char* name) const;
    int findName(const RWEString& name) const;
    void clear() { pairs_.clear(); }

    // The pairs by index, in insertion order; an index outside them raises CvException.
    int entries() const { return static_cast<int>(pairs_.size()); }
    const RWEString& nameAt(int i) const;
    const RWEString& valueAt(int i) const;

  private:
    int find(const char* p, size_t n) const;
    std::vector<std::pair<RWEString, RWEString>> pairs_;
};
