// Plane geometry in UTM metres: integer and double points, growable point lists that own
// their storage or borrow a caller's array read-only, chains with cached bounds and centre,
// and closed integer polygons with an inside test and a cached area.
//
// Plain value types for one thread at a time. Misusing a borrowed list (growing it, adding
// to it or writing through it) is a programming error that ends the process with a message.
#pragma once

#include <iosfwd>
#include <memory>

struct Point {
    int x = 0;
    int y = 0;
    Point() = default;
    Point(int x_, int y_) : x(x_), y(y_) {}
    bool operator==(const Point&) const = default;
    // Each coordinate truncated toward zero and held to the int range; NaN gives 0.
    static Point truncated(double x, double y);
};

struct Dpoint {
    double x = 0.0;
    double y = 0.0;
    Dpoint() = default;
    Dpoint(double x_, double y_) : x(x_), y(y_) {}
    bool operator==(const Dpoint&) const = default;

    // The Euclidean distance to q.
    double distance(const Dpoint& q) const;
    // The distance to the segment a-b.
    double distance(Dpoint a, Dpoint b) const;
};

// "(" x "," y ")" with the stream's formatting of doubles.
std::ostream& operator<<(std::ostream& out, const Dpoint& p);

// A growable list of points. Owned lists grow in blocks of 16 zeroed elements; a borrowed
// list refers to its creator's array, which must outlive it, and never writes to it.
template <class P>
class PointList {
  public:
    PointList() = default;
    // borrow != 0: refers to src (read-only, capacity = count); else copies count points.
    PointList(const P* src, int count, int borrow);
    // Takes the count and the borrowed flag; a borrowed source is shared, an owned one
    // copied (capacity = count).
    PointList(const PointList& other);
    PointList& operator=(const PointList& other);
    virtual ~PointList() = default;

    void copy(const PointList& other);
    // Element i; an index at or beyond the count lengthens the list first (new points are
    // zero). On a borrowed list an index within the count gives the lender's element, for
    // reading (the lender's array may be constant); one beyond it ends the process.
    P& operator[](int i);
    // Element i for reading; i must be below the count.
    const P& operator[](int i) const { return data()[i]; }
    void add(const P& p);

    int count() const { return _count; }
    int capacity() const { return _capacity; }
    bool borrowed() const { return _borrowed != nullptr; }
    const P* data() const { return _borrowed ? _borrowed : _owned.get(); }

  protected:
    // Raises the capacity to n, keeping the points in use.
    void reserve(int n);
    // Ends the process with "trying to <what> readonly <list name>".
    [[noreturn]] void misuse(const char* what) const;
    virtual const char* listName() const = 0;

    std::unique_ptr<P[]> _owned;
    const P* _borrowed = nullptr;
    int _count = 0;
    int _capacity = 0;
};

class Points : public PointList<Point> {
  public:
    using PointList<Point>::PointList;
    using PointList<Point>::add;
    void add(int x, int y) { add(Point(x, y)); }
    // Extreme coordinates; an empty list gives INT_MIN for the maxima, INT_MAX for the minima.
    int maxx() const;
    int maxy() const;
    int minx() const;
    int miny() const;

  protected:
    const char* listName() const override { return "Points"; }
};

class Dpoints : public PointList<Dpoint> {
  public:
    using PointList<Dpoint>::PointList;
    using PointList<Dpoint>::add;
    // An owned copy with every coordinate as a double.
    explicit Dpoints(const Points& points);
    void add(double x, double y) { add(Dpoint(x, y)); }
    // Raises the capacity by n (n > 0).
    void allocate(int n);
    // Frees an owned array: an empty owned list of capacity 0.
    void reset();
    // Least-squares line y = intercept + slope * x; not finite without points or when
    // every x is equal.
    void fit(double& intercept, double& slope) const;

  protected:
    const char* listName() const override { return "Dpoints"; }
};

// A polyline of integer points with cached bounding box and centre. Code that changes the
// vertices obtains them through points(), which drops the caches.
class Intchain : public Points {
  public:
    using Points::Points;
    Intchain() = default;
    explicit Intchain(const Points& points) : Points(points) {}

    virtual Points& points();
    Dpoint min();
    Dpoint max();
    // The mean of the vertices, a closing vertex equal to the first not counted twice.
    Dpoint centre();
    // The centre of the bounding box.
    Dpoint midpoint();
    // Moves every point and every cached value.
    void translate(int dx, int dy);
    // The smallest distance from p to a segment; 3.4028234663852886e38 without segments.
    double distance(const Dpoint& p) const;
    // Removes vertices whose direction from the last kept vertex differs from the
    // reference direction by less than the tolerance in slope.
    void sieve(double tolerance);

  protected:
    Dpoint _min;
    Dpoint _max;
    Dpoint _centre;
    bool _minValid = false;
    bool _maxValid = false;
    bool _centreValid = false;
};

// A closed ring of integer vertices: the last vertex repeats the first. The inside test
// and the area use the edges between consecutive entries only.
class Intpolygon : public Intchain {
  public:
    using Intchain::Intchain;
    Intpolygon() = default;

    Points& points() override;
    // 1 strictly inside, 0 outside; a point on the bounding box is outside.
    int inside(Point p);
    // The shoelace area of the ring, cached.
    double area();

  protected:
    double _area = 0.0;
    bool _areaValid = false;
};
