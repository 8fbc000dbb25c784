// Named polygons, sorted lists of them that read and write the polygon file, and the
// process-wide polygon provider that expressions ask whether a point lies in a named polygon.
//
// Polygon file: per polygon a header line "<index>","<name>",<vertex count> followed by one
// "x,y" line per vertex. Names must not hold commas or double quotes.
#pragma once

#include <iosfwd>
#include <memory>

#include "geometry/points.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"
#include "sysutil/bus.h"

class Namedintpolygon : public Intpolygon, public RWCollectable {
  public:
    // A null name is the empty name.
    Namedintpolygon(const char* name, int layer);
    Namedintpolygon(const Points& points, const char* name, int layer);
    Namedintpolygon(const Namedintpolygon& other) = default;
    ~Namedintpolygon() override;

    // One polygon from the stream; null at the end of the input or on a header without
    // vertices (reported on standard error).
    static Namedintpolygon* create(std::istream& in, int layer);
    // The header with the index, then one line per vertex.
    void write(std::ostream& out, int index) const;

    // Name (bytes, case-sensitive), then vertex count, then x + y vertex by vertex.
    int compareTo(const RWCollectable* other) const override;

    const RWEString& name() const { return _name; }
    int layer() const { return _layer; }

  private:
    RWEString _name;
    int _layer;
};

// Polygons in compareTo order. Holds pointers: only copy() and read() without merge delete
// the polygons held; clearAndDestroy() deletes them on request.
class Namedintpolylist : public RWSortedVector {
  public:
    explicit Namedintpolylist(unsigned capacity = 64) : RWSortedVector(capacity) {}
    // The copy owns new copies of the other list's polygons.
    Namedintpolylist(const Namedintpolylist& other);
    Namedintpolylist& operator=(const Namedintpolylist& other);

    // Deletes its own polygons, then holds new copies of the other's.
    void copy(const Namedintpolylist& other);
    using RWSortedVector::copy;
    // 0 for a null name or a stream that is not good; else 1.
    int read(const char* filename, int merge, int layer);
    // Up to count polygons (-1: no limit) until the first that cannot be read. Without
    // merge the list first deletes its polygons.
    int read(std::istream& in, int merge, int layer, int count);
    // The layer-0 polygons, each with its position in the list as index.
    int write(const char* filename) const;
    int write(std::ostream& out) const;
    // Corners of the bounding box of all polygons.
    Dpoint min() const;
    Dpoint max() const;

    Namedintpolygon* polygon(size_t i) const { return static_cast<Namedintpolygon*>(at(i)); }
};

// The process's named polygons: an insertion-ordered set with a name-ordered index beside
// it, so look-ups hold whatever the order of additions. Every operation takes the
// provider's lock; changes are announced on the bus when asked for at construction.
class PolygonProvider : public Bus {
  public:
    explicit PolygonProvider(bool notify);
    ~PolygonProvider() override;
    PolygonProvider(const PolygonProvider&) = delete;
    PolygonProvider& operator=(const PolygonProvider&) = delete;

    // The provider constructed last and not yet destroyed, or null.
    static PolygonProvider* global();

    // The set in polygon order. Read it only while no other thread changes the provider.
    const RWOrdered& polygons() const { return _set; }
    // A new layer-0 polygon appended to the set (double coordinates truncated toward zero).
    Namedintpolygon* add(const Points& points, const char* name);
    Namedintpolygon* add(const Dpoints& points, const char* name);
    // Inserts every held polygon of exactly that name into out (which does not own them).
    void getnamedpolys(Namedintpolylist& out, const RWEString& name);
    // Inserts a new copy of every held polygon into out (which owns them).
    void getCopy(Namedintpolylist& out);
    // The smallest polygon of that exact name by compareTo (fewest vertices first), or
    // null. Valid until the polygon is removed.
    Namedintpolygon* lookup(const RWEString& name);
    // Whether p lies inside the polygon lookup(name) gives: 0 without one. The test runs
    // under the lock, so threads may ask at the same time.
    int inside(const RWEString& name, Point p);

    // Adds a file's polygons whose names are new; 0 for a null name or an unreadable file.
    virtual int loadPolygons(const char* filename, int merge, int layer);
    // Writes the layer-0 polygons in polygon order; 0 when the file cannot be written.
    virtual int savePolygons(const char* filename);
    // Reorders the set by compareTo.
    void sortByName();
    // Deletes the polygons of one layer.
    virtual void clearAndDestroy(int layer);
    // The first held polygon that does not compare equal to polygon, or null.
    Namedintpolygon* findSimilarPolygon(const Namedintpolygon& polygon);

  private:
    struct State;  // the lock and the name index
    Namedintpolygon* append(std::unique_ptr<Namedintpolygon> polygon);
    void getnamedpolysUnsafe(Namedintpolylist& out, const RWEString& name) const;
    Namedintpolygon* lookupUnsafe(const RWEString& name);
    void announce();

    RWOrdered _set;  // owns its polygons
    std::unique_ptr<State> _state;
    Namedintpolygon* _cache = nullptr;
    bool _notify;
};
