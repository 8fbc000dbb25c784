#include "geometry/points.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace {
constexpr double noDistance = 3.4028234663852886e38;  // the largest single-precision value

// dy / dx with the signed infinity (or NaN for 0/0) a zero divisor gives.
double slope(double dy, double dx) {
    if (dx != 0) return dy / dx;
    if (dy == 0) return std::numeric_limits<double>::quiet_NaN();
    return dy > 0 ? std::numeric_limits<double>::infinity()
                  : -std::numeric_limits<double>::infinity();
}

// x + d wrapped to 32 bits, never an overflow.
int shifted(int x, int d) {
    return static_cast<int>(static_cast<uint32_t>(x) + static_cast<uint32_t>(d));
}
}  // namespace

// --- Point, Dpoint
// --------------------------------------------------------------------------------

Point Point::truncated(double x, double y) {
    auto one = [](double v) {
        if (std::isnan(v)) return 0;
        if (v >= 2147483647.0) return INT_MAX;
        if (v <= -2147483648.0) return INT_MIN;
        return static_cast<int>(v);
    };
    return Point(one(x), one(y));
}

double Dpoint::distance(const Dpoint& q) const {
    return std::hypot(q.x - x, q.y - y);
}

double Dpoint::distance(Dpoint a, Dpoint b) const {
    if (b.x < a.x) std::swap(a, b);
    Dpoint nearest;
    if (b.x - a.x < 0.001) {
        nearest = Dpoint(a.x, std::clamp(y, std::min(a.y, b.y), std::max(a.y, b.y)));
    } else if (std::fabs(b.y - a.y) < 0.001) {
        nearest = Dpoint(std::clamp(x, a.x, b.x), a.y);
    } else {
        const double m = (b.y - a.y) / (b.x - a.x);
        double xf = (m / (m * m + 1)) * (y - a.y + x / m + m * a.x);
        xf = std::clamp(xf, a.x, b.x);
        nearest = Dpoint(xf, m * xf + (a.y - m * a.x));
    }
    return distance(nearest);
}

std::ostream& operator<<(std::ostream& out, const Dpoint& p) {
    return out << "(" << p.x << "," << p.y << ")";
}

// --- PointList -----------------------------------------------------------------------------

template <class P>
PointList<P>::PointList(const P* src, int count, int borrow) {
    if (count < 0 || (!src && count > 0)) count = 0;
    if (borrow) {
        _borrowed = src;
    } else if (count > 0) {
        _owned = std::make_unique<P[]>(static_cast<size_t>(count));
        std::copy(src, src + count, _owned.get());
    }
    _count = _capacity = count;
}

template <class P>
PointList<P>::PointList(const PointList& other) {
    copy(other);
}

template <class P>
PointList<P>& PointList<P>::operator=(const PointList& other) {
    if (this != &other) copy(other);
    return *this;
}

template <class P>
void PointList<P>::copy(const PointList& other) {
    if (this == &other) return;
    std::unique_ptr<P[]> owned;
    if (!other._borrowed && other._count > 0) {
        owned = std::make_unique<P[]>(static_cast<size_t>(other._count));
        std::copy(other.data(), other.data() + other._count, owned.get());
    }
    _owned = std::move(owned);
    _borrowed = other._borrowed;
    _count = _capacity = other._count;
}

template <class P>
void PointList<P>::misuse(const char* what) const {
    std::cerr << "trying to " << what << " readonly " << listName() << "\n" << std::flush;
    std::abort();
}

template <class P>
void PointList<P>::reserve(int n) {
    auto grown = std::make_unique<P[]>(static_cast<size_t>(n));  // value-initialised: zero
    if (_owned) std::copy(_owned.get(), _owned.get() + _count, grown.get());
    _owned = std::move(grown);
    _capacity = n;
}

template <class P>
P& PointList<P>::operator[](int i) {
    if (_borrowed) {
        if (i >= _count) misuse("extend");
        // Reading a borrowed list within its count is allowed; the array stays the lender's.
        return const_cast<P&>(_borrowed[i]);
    }
    if (i >= _count) {
        if (i >= _capacity) reserve(((i + 1) / 16 + 1) * 16);
        _count = i + 1;
    }
    return _owned[static_cast<size_t>(i)];
}

template <class P>
void PointList<P>::add(const P& p) {
    if (_borrowed) misuse("add to");
    (*this)[_count] = p;
}

template class PointList<Point>;
template class PointList<Dpoint>;

// --- Points, Dpoints -----------------------------------------------------------------------

namespace {
template <class Pick>
int extreme(const Points& points, int start, Pick better) {
    int v = start;
    for (int i = 0; i < points.count(); ++i) v = better(v, points[i]);
    return v;
}
}  // namespace

int Points::maxx() const {
    return extreme(*this, INT_MIN, [](int v, const Point& p) { return std::max(v, p.x); });
}
int Points::maxy() const {
    return extreme(*this, INT_MIN, [](int v, const Point& p) { return std::max(v, p.y); });
}
int Points::minx() const {
    return extreme(*this, INT_MAX, [](int v, const Point& p) { return std::min(v, p.x); });
}
int Points::miny() const {
    return extreme(*this, INT_MAX, [](int v, const Point& p) { return std::min(v, p.y); });
}

Dpoints::Dpoints(const Points& points) {
    if (points.count() > 0) reserve(points.count());
    for (int i = 0; i < points.count(); ++i) add(Dpoint(points[i].x, points[i].y));
}

void Dpoints::allocate(int n) {
    if (_borrowed) misuse("allocate in");
    if (n > 0) reserve(_capacity + n);
}

void Dpoints::reset() {
    if (!_borrowed) _owned.reset();
    _borrowed = nullptr;
    _count = _capacity = 0;
}

void Dpoints::fit(double& intercept, double& slopeOut) const {
    const int n = count();
    double sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
        sx += (*this)[i].x;
        sy += (*this)[i].y;
    }
    const double mean = sx / n;
    double sxy = 0, sxx = 0;
    for (int i = 0; i < n; ++i) {
        const double d = (*this)[i].x - mean;
        sxy += d * (*this)[i].y;
        sxx += d * d;
    }
    slopeOut = sxy / sxx;
    intercept = (sy - slopeOut * sx) / n;
}

// --- Intchain ------------------------------------------------------------------------------

Points& Intchain::points() {
    _minValid = _maxValid = _centreValid = false;
    return *this;
}

Dpoint Intchain::min() {
    if (!_minValid) {
        _min = Dpoint(minx(), miny());
        _minValid = true;
    }
    return _min;
}

Dpoint Intchain::max() {
    if (!_maxValid) {
        _max = Dpoint(maxx(), maxy());
        _maxValid = true;
    }
    return _max;
}

Dpoint Intchain::centre() {
    if (!_centreValid) {
        const Points& v = *this;
        int n = count();
        if (n > 0 && v[n - 1] == v[0]) --n;
        double sx = 0, sy = 0;
        for (int i = 0; i < n; ++i) {
            sx += v[i].x;
            sy += v[i].y;
        }
        // n == 0 gives 0/0: a centre that is not a number, as for any empty list.
        _centre = n ? Dpoint(sx / n, sy / n)
                    : Dpoint(std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::quiet_NaN());
        _centreValid = true;
    }
    return _centre;
}

Dpoint Intchain::midpoint() {
    const Dpoint lo = min();
    const Dpoint hi = max();
    return Dpoint(lo.x + (hi.x - lo.x) * 0.5, lo.y + (hi.y - lo.y) * 0.5);
}

void Intchain::translate(int dx, int dy) {
    if (dx || dy) {
        for (int i = 0; i < count(); ++i) {
            Point& p = Points::operator[](i);
            p = Point(shifted(p.x, dx), shifted(p.y, dy));
        }
    }
    _min.x += dx;
    _max.x += dx;
    _centre.x += dx;
    _min.y += dy;
    _max.y += dy;
    _centre.y += dy;
}

double Intchain::distance(const Dpoint& p) const {
    double d = noDistance;
    for (int i = 0; i + 1 < count(); ++i) {
        const Dpoint a((*this)[i].x, (*this)[i].y);
        const Dpoint b((*this)[i + 1].x, (*this)[i + 1].y);
        d = std::min(d, p.distance(a, b));
    }
    return d;
}

void Intchain::sieve(double tolerance) {
    const int n = count();
    if (n <= 2) return;
    const Points& v = *this;
    Points kept;
    int a = 0;
    kept.add(v[0]);
    for (int j = a + 2; a < n - 2 && j < n;) {
        const double dx1 = double(v[a + 1].x) - v[a].x, dy1 = double(v[a + 1].y) - v[a].y;
        const double dx2 = double(v[j].x) - v[a].x, dy2 = double(v[j].y) - v[a].y;
        if (dx1 == 0 && dx2 == 0) {
            ++j;
            continue;
        }
        // A NaN slope difference compares false and keeps nothing.
        if (std::fabs(slope(dy1, dx1) - slope(dy2, dx2)) >= tolerance || ((dy1 < 0) != (dy2 < 0))) {
            kept.add(v[j - 1]);
            a = j - 1;
            j = a + 2;
        } else {
            ++j;
        }
    }
    if (!(kept[kept.count() - 1] == v[n - 1])) kept.add(v[n - 1]);
    Points::operator=(kept);
}

// --- Intpolygon ----------------------------------------------------------------------------

Points& Intpolygon::points() {
    _areaValid = false;
    return Intchain::points();
}

int Intpolygon::inside(Point p) {
    const Dpoint lo = min();
    const Dpoint hi = max();
    if (p.x <= lo.x || p.x >= hi.x || p.y <= lo.y || p.y >= hi.y) return 0;
    const int n = count();
    if (n < 2) return 0;
    const Points& v = *this;
    auto onRay = [&](int k) { return v[k].y == p.y && v[k].x > p.x; };
    int crossings = 0;
    for (int i = 0; i <= n - 2;) {
        const int x1 = v[i].x, y1 = v[i].y;
        if (y1 == p.y) {
            if (x1 <= p.x) {
                ++i;
                continue;
            }
            // A run of vertices on the ray: it crosses when its neighbours lie on opposite
            // sides. The bounding-box test guarantees a vertex off the line, so both walks end.
            int back = i;
            for (int steps = 0; steps < n && onRay(back); ++steps)
                back = back == 0 ? n - 2 : back - 1;
            int last = i;
            while (last + 1 != n - 1 && onRay(last + 1)) ++last;
            const int prevY = v[back].y, nextY = v[last + 1].y;
            if ((prevY < p.y && nextY > p.y) || (prevY > p.y && nextY < p.y)) ++crossings;
            i = last + 1;
            continue;
        }
        const int x2 = v[i + 1].x, y2 = v[i + 1].y;
        if ((y1 < p.y && p.y < y2) || (y2 < p.y && p.y < y1)) {
            if (x1 <= p.x && x2 <= p.x) {
                // left of the point
            } else if ((x1 > p.x && x2 >= p.x) || (x1 == p.x && x2 > p.x)) {
                ++crossings;
            } else {
                const double xi = x1 + (double(p.y) - y1) * (double(x2) - x1) / (double(y2) - y1);
                if (xi > p.x) ++crossings;
            }
        }
        ++i;
    }
    return crossings % 2;
}

double Intpolygon::area() {
    if (_areaValid) return _area;
    _areaValid = true;
    const Points& v = *this;
    double s = 0;
    for (int i = 0; i + 1 < count(); ++i) {
        const Point& a = v[i];
        const Point& b = v[i + 1];
        s += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    _area = std::fabs(s) * 0.5;
    return _area;
}
