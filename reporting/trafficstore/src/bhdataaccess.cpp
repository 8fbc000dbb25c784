#include "trafficstore/bhdataaccess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "domtree/xmlio.h"
#include "kit/collections.h"
#include "kitext/databuffer.h"
#include "trafficstore/bhinstance.h"
#include "trafficstore/bhinstancemanager.h"
#include "trafficstore/bhinterval.h"
#include "kit/leadingnumber.h"

BHDataAccess::BHDataAccess(BHInstanceManager* manager) : _manager(manager) {
    _records.reserve(64);
    RWOrdered all;
    manager->snatchBHInstances(all);
    for (size_t i = 0; i < all.entries(); ++i) _records.push_back(static_cast<BHInstance*>(all(i)));
    std::stable_sort(_records.begin(), _records.end(), [](const BHInstance* a, const BHInstance* b) {
        return a->view() < b->view();
    });
}

BHDataAccess::~BHDataAccess() = default;

int BHDataAccess::keys() { return static_cast<int>(_records.size()); }

int BHDataAccess::key(int i) { return rwLeadingInt(_records.at(static_cast<size_t>(i))->data()); }

void BHDataAccess::getData(int i, RWTValOrderedVector<DataTrendPair>& out) {
    const BHInstance* record = _records.at(static_cast<size_t>(i));
    for (int k = 0; k < record->intervals(); ++k) {
        const BHInterval* interval = record->interval(k);
        if (interval->values() < 1) continue;
        out.append(DataTrendPair(static_cast<double>(interval->start().seconds()),
                                 interval->getNthBusiestValue(0)));
    }
}

RWTime BHDataAccess::firstTime() { return RWTime::now(); }

RWTime BHDataAccess::lastTime() { return RWTime::now(); }

int BHDataAccess::secondsPerPeriod() { return 604800; }

BHChildCollector::BHChildCollector(int key1, int key2, const RWEString& label, double value,
                                   PREntityInstance* root, DataBuffer& buffer)
    : _buffer(&buffer), _key1(key1), _key2(key2), _label(label), _value(value), _root(root) {}

void BHChildCollector::visitInstance(PREntityInstance* inst) {
    RWEString row;
    row += RWEString(_key1, RWEString::formatInt);
    row += "\t";
    row += inst->entityId();
    row += "\t";
    row += inst->id();
    row += "\t";
    row += RWEString(_key2, RWEString::formatInt);
    row += "\t";
    row += _label;
    row += "\t";
    if (inst == _root) row += RWEString::format("%g", _value);
    // The XML layer splits a "]]>" of the label, so no label ends the section early.
    RWEString object(" <OBJECT>");
    const RWEString data = CvXMLio::makeCDATAString(" ", row);
    object.append(data.data(), data.length() - 1);  // without its line end
    object += " </OBJECT>\n";
    _buffer->append(object.data(), static_cast<unsigned>(object.length()));
}
