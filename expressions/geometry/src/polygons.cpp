#include "geometry/polygons.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/leadingnumber.h"
#include "kitext/tokenizer.h"
#include "sysutil/stacktracer.h"
#include "tracelog/trace.h"

namespace {
std::atomic<PolygonProvider*> globalProvider{nullptr};

int token(RWETokenizer& tokens, const char* delimiters) {
    return rwLeadingInt(std::string(tokens(delimiters).view()).c_str());
}

// A polygon that its file reader reads back as written: it has vertices, and its name is
// not empty and holds no field separator, line end or NUL.
bool readableBack(const Namedintpolygon& p) {
    const RWEString& name = p.name();
    return p.count() > 0 && !name.isNull() &&
           std::string_view(name.data(), name.length())
                   .find_first_of(std::string_view(",\"\n\r\0", 5)) == std::string_view::npos;
}

// Every layer-0 polygon of the items, each with its position as index. A polygon that
// could not be read back is left out with an error: written, it would end the reading
// of the file there and lose the polygons after it.
int writeLayerZero(std::ostream& out, const std::vector<RWCollectable*>& items) {
    if (!out.good()) return 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto* p = static_cast<const Namedintpolygon*>(items[i]);
        if (p->layer() != 0) continue;
        if (readableBack(*p)) {
            p->write(out, static_cast<int>(i));
            continue;
        }
        CvOutputStreamLock::lock().acquire();
        std::cerr << "Error: Polygon " << p->name().data()
                  << (p->count() > 0 ? " has a name that cannot be read back" : " has no vertices")
                  << " and is not written" << std::endl;
        CvOutputStreamLock::lock().release();
    }
    return out.good() ? 1 : 0;
}
}  // namespace

// --- Namedintpolygon -----------------------------------------------------------------------

Namedintpolygon::Namedintpolygon(const char* name, int layer)
    : _name(name ? name : ""), _layer(layer) {}

Namedintpolygon::Namedintpolygon(const Points& points, const char* name, int layer)
    : Intpolygon(points), _name(name ? name : ""), _layer(layer) {}

Namedintpolygon::~Namedintpolygon() = default;

Namedintpolygon* Namedintpolygon::create(std::istream& in, int layer) {
    RWCString header;
    header.readLine(in, true);
    if (header.isNull()) return nullptr;
    RWETokenizer fields(header);
    fields("\",");  // the index, which readers ignore
    const std::string name(fields("\",").view());
    const int count = token(fields, "\",");
    if (count <= 0) {
        std::cerr << "Error: Polygon " << name << " in file has no vertices" << std::endl;
        return nullptr;
    }
    auto polygon = std::make_unique<Namedintpolygon>(name.c_str(), layer);
    Points& vertices = polygon->points();
    for (int read = 0; in.good() && read < count; ++read) {
        RWCString line;
        line.readLine(in, true);
        if (line.isNull() && !in.good()) break;  // the file ended early
        RWETokenizer xy(line);
        const int x = token(xy, ",");
        vertices.add(x, token(xy, ","));
    }
    if (polygon->count() == 0) {
        std::cerr << "Error: Polygon " << name << " in file ends before its vertices" << std::endl;
        return nullptr;
    }
    return polygon.release();
}

void Namedintpolygon::write(std::ostream& out, int index) const {
    out << '"' << index << "\",\"" << _name.data() << "\"," << count() << std::endl;
    for (int i = 0; i < count(); ++i) out << (*this)[i].x << ',' << (*this)[i].y << std::endl;
}

int Namedintpolygon::compareTo(const RWCollectable* other) const {
    if (other == this) return 0;
    const auto* o = dynamic_cast<const Namedintpolygon*>(other);
    if (!o) return RWCollectable::compareTo(other);
    const int byName = _name.compareTo(o->_name);
    if (byName) return byName < 0 ? -1 : 1;
    if (count() != o->count()) return count() - o->count();
    for (int i = 0; i < count(); ++i) {
        const long long d = (static_cast<long long>((*this)[i].x) + (*this)[i].y) -
                            (static_cast<long long>((*o)[i].x) + (*o)[i].y);
        if (d) return d < 0 ? -1 : 1;
    }
    return 0;
}

// --- Namedintpolylist ----------------------------------------------------------------------

Namedintpolylist::Namedintpolylist(const Namedintpolylist& other)
    : RWSortedVector(other.entries()) {
    copy(other);
}

Namedintpolylist& Namedintpolylist::operator=(const Namedintpolylist& other) {
    if (this != &other) copy(other);
    return *this;
}

void Namedintpolylist::copy(const Namedintpolylist& other) {
    if (this == &other) return;
    clearAndDestroy();
    for (size_t i = 0; i < other.entries(); ++i) insert(new Namedintpolygon(*other.polygon(i)));
}

int Namedintpolylist::read(const char* filename, int merge, int layer) {
    if (!filename) return 0;
    std::ifstream in(filename);
    return read(in, merge, layer, -1);
}

int Namedintpolylist::read(std::istream& in, int merge, int layer, int count) {
    if (!in.good()) return 0;
    if (!merge) clearAndDestroy();
    const auto limit = static_cast<unsigned>(count);
    for (unsigned i = 0; i < limit; ++i) {
        Namedintpolygon* polygon = Namedintpolygon::create(in, layer);
        if (!polygon) break;
        insert(polygon);
    }
    return 1;
}

int Namedintpolylist::write(const char* filename) const {
    if (!filename) return 0;
    std::ofstream out(filename, std::ios::out | std::ios::trunc);
    return write(out);
}

int Namedintpolylist::write(std::ostream& out) const {
    return writeLayerZero(out, items());
}

Dpoint Namedintpolylist::min() const {
    Dpoint lo(2147483647, 2147483647);
    for (size_t i = 0; i < entries(); ++i) {
        const Dpoint m = polygon(i)->Intchain::min();
        lo = Dpoint(std::min(lo.x, m.x), std::min(lo.y, m.y));
    }
    return lo;
}

Dpoint Namedintpolylist::max() const {
    Dpoint hi(-2147483648.0, -2147483648.0);
    for (size_t i = 0; i < entries(); ++i) {
        const Dpoint m = polygon(i)->Intchain::max();
        hi = Dpoint(std::max(hi.x, m.x), std::max(hi.y, m.y));
    }
    return hi;
}

// --- PolygonProvider -----------------------------------------------------------------------

struct PolygonProvider::State {
    std::recursive_mutex mutex;
    // The held polygons by name (bytes, case-sensitive), whatever the order of the set.
    std::multimap<std::string, Namedintpolygon*> byName;
};

PolygonProvider::PolygonProvider(bool notify)
    : Bus("Polygon Provider"), _state(std::make_unique<State>()), _notify(notify) {
    globalProvider.store(this);
}

PolygonProvider::~PolygonProvider() {
    PolygonProvider* self = this;
    globalProvider.compare_exchange_strong(self, nullptr);
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    _cache = nullptr;
    _state->byName.clear();
    _set.clearAndDestroy();
}

PolygonProvider* PolygonProvider::global() {
    return globalProvider.load();
}

Namedintpolygon* PolygonProvider::append(std::unique_ptr<Namedintpolygon> polygon) {
    // A new polygon of the cached name may now be the one a look-up should give.
    if (_cache && _cache->name() == polygon->name()) _cache = nullptr;
    _state->byName.emplace(std::string(polygon->name().data(), polygon->name().length()),
                           polygon.get());
    _set.append(polygon.get());
    return polygon.release();
}

void PolygonProvider::announce() {
    if (_notify) notify(0, &_set);
}

Namedintpolygon* PolygonProvider::add(const Points& points, const char* name) {
    StackTrack track("Polygonlayercontrol::add(Points& points, char* name)");
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    Namedintpolygon* polygon = append(std::make_unique<Namedintpolygon>(points, name, 0));
    announce();
    return polygon;
}

Namedintpolygon* PolygonProvider::add(const Dpoints& points, const char* name) {
    StackTrack track("Polygonlayercontrol::add(Dpoints& points, char* name)");
    Points truncatedPoints;
    for (int i = 0; i < points.count(); ++i)
        truncatedPoints.add(Point::truncated(points[i].x, points[i].y));
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    Namedintpolygon* polygon = append(std::make_unique<Namedintpolygon>(truncatedPoints, name, 0));
    announce();
    return polygon;
}

void PolygonProvider::getnamedpolysUnsafe(Namedintpolylist& out, const RWEString& name) const {
    const auto range = _state->byName.equal_range(std::string(name.data(), name.length()));
    for (auto it = range.first; it != range.second; ++it) out.insert(it->second);
}

void PolygonProvider::getnamedpolys(Namedintpolylist& out, const RWEString& name) {
    StackTrack track("Polygonlayercontrol::getnamedpolys(Namedintpolylist& out, RWEString& name)");
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    getnamedpolysUnsafe(out, name);
}

void PolygonProvider::getCopy(Namedintpolylist& out) {
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    for (RWCollectable* item : _set)
        out.insert(new Namedintpolygon(*static_cast<Namedintpolygon*>(item)));
}

Namedintpolygon* PolygonProvider::lookupUnsafe(const RWEString& name) {
    if (_cache && _cache->name() == name) return _cache;
    _cache = nullptr;
    const auto range = _state->byName.equal_range(std::string(name.data(), name.length()));
    for (auto it = range.first; it != range.second; ++it)
        if (!_cache || it->second->compareTo(_cache) < 0) _cache = it->second;
    return _cache;
}

Namedintpolygon* PolygonProvider::lookup(const RWEString& name) {
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    return lookupUnsafe(name);
}

int PolygonProvider::inside(const RWEString& name, Point p) {
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    Namedintpolygon* polygon = lookupUnsafe(name);
    return polygon ? polygon->inside(p) : 0;
}

int PolygonProvider::loadPolygons(const char* filename, int merge, int layer) {
    StackTrack track("Polygonlayercontrol::loadPolygons(const char* filename, int merge)");
    if (!filename) return 0;
    Namedintpolylist read(64);
    const int ok = read.read(filename, merge, layer);
    // The list owns what it read until each polygon is either kept or dropped.
    std::vector<std::unique_ptr<Namedintpolygon>> polygons;
    for (size_t i = 0; i < read.entries(); ++i) polygons.emplace_back(read.polygon(i));
    read.clear();
    if (!ok) return 0;
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    // Checked against the set as it was before the file: names repeated within one file
    // are all kept.
    std::vector<bool> duplicate;
    for (const auto& p : polygons) {
        const std::string name(p->name().data(), p->name().length());
        duplicate.push_back(_state->byName.count(name) > 0);
        if (duplicate.back()) {
            CvOutputStreamLock::lock().acquire();
            std::cout << "Warning: Duplicate polygon (" << name << ") will not be added from file "
                      << filename << std::endl;
            CvOutputStreamLock::lock().release();
        }
    }
    for (size_t i = 0; i < polygons.size(); ++i)
        if (!duplicate[i]) append(std::move(polygons[i]));
    announce();
    return 1;
}

int PolygonProvider::savePolygons(const char* filename) {
    StackTrack track("Polygonlayercontrol::savePolygons(const char* filename)");
    if (!filename) return 0;
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    std::ofstream out(filename, std::ios::out | std::ios::trunc);
    return writeLayerZero(out, _set.items());
}

void PolygonProvider::sortByName() {
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    std::vector<RWCollectable*> sorted = _set.items();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](RWCollectable* a, RWCollectable* b) { return a->compareTo(b) < 0; });
    _set.clear();
    for (RWCollectable* p : sorted) _set.append(p);
    announce();
}

void PolygonProvider::clearAndDestroy(int layer) {
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    std::vector<RWCollectable*> kept;
    for (RWCollectable* item : _set) {
        auto* p = static_cast<Namedintpolygon*>(item);
        if (p->layer() != layer) {
            kept.push_back(item);
            continue;
        }
        auto range = _state->byName.equal_range(std::string(p->name().data(), p->name().length()));
        for (auto it = range.first; it != range.second;)
            it = it->second == p ? _state->byName.erase(it) : std::next(it);
        if (_cache == p) _cache = nullptr;
        delete p;
    }
    _set.clear();
    for (RWCollectable* p : kept) _set.append(p);
    announce();
}

Namedintpolygon* PolygonProvider::findSimilarPolygon(const Namedintpolygon& polygon) {
    std::lock_guard<std::recursive_mutex> lock(_state->mutex);
    for (RWCollectable* item : _set)
        if (item->compareTo(&polygon) != 0) return static_cast<Namedintpolygon*>(item);
    return nullptr;
}
