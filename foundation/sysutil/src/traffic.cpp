#include "sysutil/traffic.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "sysutil/offeredload.h"
#include "tracelog/output.h"
#include "tracelog/trace.h"

namespace {
void writeLine(const RWEString& text) {
    cvWriteLine(std::cout, text);
}

struct Band {
    int step, first, last;
};

// The band of a circuit count; `lastBand` is the highest band the model may use.
Band bandOf(int circuits, int lastBand) {
    static const Band bands[] = {{10, 1, 30}, {20, 31, 100}, {50, 101, 350}, {1000, 351, 2100}};
    int b = circuits <= 30 ? 0 : (circuits <= 100 ? 1 : (circuits <= 350 ? 2 : 3));
    if (b > lastBand) b = lastBand;
    return bands[b];
}

// The grade of service x 100, rounded half away from zero; false when it has no int.
bool keyOf(double gradeOfService, int& key) {
    const double scaled = std::round(gradeOfService * 100.0);
    if (!std::isfinite(scaled) || scaled < INT_MIN || scaled > INT_MAX) return false;
    key = static_cast<int>(scaled);
    return true;
}
}  // namespace

Traffic::Traffic() : tables_(64) {
    const char* path = std::getenv("CV_OFFEREDLOAD");
    if (path) {
        buildOfferedLoads(path);
        return;
    }
    writeLine(
        "Warning! $CV_OFFEREDLOAD not set. Erlang and Poisson "
        "offered load calculations will all return null.");
}

Traffic::~Traffic() {
    tables_.clearAndDestroy();
}

void Traffic::buildOfferedLoads(RWEString path) {
    std::ifstream in(path.data());
    if (!in) {
        writeLine("Unable to open offered load data file for reading: " + path);
        return;
    }
    const int before = records_;
    for (;;) {
        long long v[4];
        int got = 0;
        while (got < 4 && in >> v[got]) ++got;
        if (got == 4 && v[0] >= INT_MIN && v[0] <= INT_MAX && v[1] >= INT_MIN && v[1] <= INT_MAX) {
            addLoad(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<double>(v[2]),
                    static_cast<double>(v[3]));
            continue;
        }
        if (got == 0 && in.eof()) break;  // the end of the file, between records
        RWEString text("Bad data in offered load data file ");
        text += path;
        text.appendFormat(" after %d records; reading stopped.", records_ - before);
        writeLine(text);
        break;
    }
}

void Traffic::addLoad(int circuits, int key, double erlang, double poisson) {
    OfferedLoad* table = offeredLoad(circuits);
    if (!table) {
        table = new OfferedLoad(circuits);
        tables_.insert(table);
    }
    table->addUsage(key, erlang, poisson);
    ++records_;
}

OfferedLoad* Traffic::offeredLoad(int circuits) const {
    const RWCollectableInt probe(circuits);
    return static_cast<OfferedLoad*>(tables_.find(&probe));
}

DoubleValue Traffic::calcE(int key, int circuits, int step, int first, int last) const {
    if (circuits < first || circuits > last || key < 0) return DoubleValue();
    const OfferedLoad* table = offeredLoad(circuits);
    return table ? table->offeredLoadE(key, step) : DoubleValue();
}

DoubleValue Traffic::calcP(int key, int circuits, int step, int first, int last) const {
    if (circuits < first || circuits > last || circuits > 350 || key < 0) return DoubleValue();
    const OfferedLoad* table = offeredLoad(circuits);
    return table ? table->offeredLoadP(key, step) : DoubleValue();
}

DoubleValue Traffic::lookup(int circuits, double gradeOfService, int lastBand, Calc calc) const {
    int key = 0;
    if (circuits < 0 || !keyOf(gradeOfService, key)) return DoubleValue();
    if (circuits == 0 || key == 0) return DoubleValue(0.0);
    const Band b = bandOf(circuits, lastBand);
    const DoubleValue v = (this->*calc)(key, circuits, b.step, b.first, b.last);
    return v.isNull() ? v : DoubleValue(v.value() / 100.0);
}

DoubleValue Traffic::offeredLoadE(int circuits, double gradeOfService) const {
    return lookup(circuits, gradeOfService, 3, &Traffic::calcE);
}

// Every count above 100 takes the 101 to 350 band: above 350 there is no Poisson figure.
DoubleValue Traffic::offeredLoadP(int circuits, double gradeOfService) const {
    return lookup(circuits, gradeOfService, 2, &Traffic::calcP);
}
