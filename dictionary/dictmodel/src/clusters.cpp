#include "dictmodel/clusters.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include "dictmodel/contexts.h"
#include "dictmodel/instances.h"
#include "kit/sync.h"
#include "kitext/exception.h"
#include "kitext/fieldwriter.h"
#include "kitext/stringcollection.h"
#include "tracelog/trace.h"

namespace {

const char* const kTooMany = "Maximum row count exceeded";

void complain(const RWEString& text) {
    RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
    std::cerr << text << std::endl;
}

// Rows keyed by the ancestor instance of an entity, sorted by instance id; equal keys keep
// the rows' order.
using AssocList = std::vector<std::pair<PREntityInstance*, ClusterRowHandle*>>;

AssocList assocListFromRows(const RWOrdered& rows, const RWEString& entityId) {
    AssocList out;
    out.reserve(rows.entries());
    for (RWCollectable* c : rows.items()) {
        auto* handle = static_cast<ClusterRowHandle*>(c);
        PREntityInstance* instance = handle->row()->instance();
        if (!instance) {
            complain("Error: cluster row had no instance");
            continue;
        }
        PREntityInstance* ancestor = instance->parentEntityInstance(entityId);
        if (!ancestor) {
            complain("Error: cluster row instance had no parent - " + instance->id() + " - " + instance->entityId());
            continue;
        }
        out.emplace_back(ancestor, handle);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.first->compareTo(b.first->id()) < 0;
    });
    return out;
}

void destroyHandles(RWOrdered& handles) {
    for (RWCollectable* c : handles.items()) delete c;
    handles.clear();
}

}  // namespace

ClusterRow::~ClusterRow() = default;

ClusterRowHandle::ClusterRowHandle(ClusterRow* row) : _row(row) { ++_row->_references; }

ClusterRowHandle::ClusterRowHandle(const ClusterRowHandle& other) : RWCollectable(other), _row(other._row) {
    ++_row->_references;
}

ClusterRowHandle& ClusterRowHandle::operator=(const ClusterRowHandle& other) {
    if (this == &other || _row == other._row) return *this;
    release();
    _row = other._row;
    ++_row->_references;
    return *this;
}

ClusterRowHandle::~ClusterRowHandle() { release(); }

void ClusterRowHandle::release() {
    if (--_row->_references <= 0) delete _row;
}

JoinedClusterRow::JoinedClusterRow(ClusterRowHandle left, ClusterRowHandle right) : _left(left), _right(right) {}

JoinedClusterRow::~JoinedClusterRow() = default;

void JoinedClusterRow::write(std::ostream& out) {
    _left.write(out);
    out << "\t";
    _right.write(out);
}

void JoinedClusterRow::getFields(RWEStringCollection& out) {
    _left.getFields(out);
    _right.getFields(out);
}

PREntityCluster::PREntityCluster(PREntityContext* root) : _root(root) {}

PREntityCluster::~PREntityCluster() { destroyHandles(_rows); }

void PREntityCluster::destroyCluster(PREntityCluster* cluster) {
    if (cluster->_references > 0) throw CvException("Illegal delete of EntityCluster for: " + cluster->name());
    std::vector<PREntityCluster*> held;
    for (RWCollectable* c : cluster->_children.items()) held.push_back(static_cast<PREntityCluster*>(c));
    for (RWCollectable* c : cluster->_pruned.items()) held.push_back(static_cast<PREntityCluster*>(c));
    delete cluster;
    for (PREntityCluster* child : held) release(child);
}

void PREntityCluster::release(PREntityCluster* cluster) {
    if (cluster->removeReference() <= 0) destroyCluster(cluster);
}

int PREntityCluster::compareTo(const RWCollectable* other) const {
    const auto* that = dynamic_cast<const PREntityCluster*>(other);
    if (!that) return RWCollectable::compareTo(other);
    return std::strcmp(name().data(), that->name().data());
}

unsigned PREntityCluster::hash() const { return _root->hash(); }

RWEString PREntityCluster::name() const { return _root->name(0); }

RWEString PREntityCluster::Id() const { return _root->entity()->id(); }

int PREntityCluster::addCluster(PREntityCluster* child) {
    for (RWCollectable* c : _children.items())
        if (c->isEqual(child)) return 0;
    _children.insert(child);
    child->addReference();
    return 1;
}

void PREntityCluster::removeCluster(PREntityCluster* child) {
    for (size_t i = 0; i < _children.entries(); ++i)
        if (_children.at(i) == child) {
            _children.removeAt(i);
            child->removeReference();
            return;
        }
}

int PREntityCluster::containsCluster(PREntityCluster* cluster) const {
    for (RWCollectable* c : _children.items())
        if (c == cluster) return 1;
    return 0;
}

int PREntityCluster::containsClusterAsChild(PREntityCluster* cluster) const {
    for (RWCollectable* c : _children.items())
        if (static_cast<PREntityCluster*>(c)->containsCluster(cluster)) return 1;
    return 0;
}

PREntityContext* PREntityCluster::commonAncestor(PREntityCluster* other) { return _root->commonAncestor(other->_root); }

int PREntityCluster::maxDepth() const {
    int deepest = -1;
    for (RWCollectable* c : _children.items()) deepest = std::max(deepest, static_cast<PREntityCluster*>(c)->maxDepth());
    return deepest + 1;
}

void PREntityCluster::prune() {
    const std::vector<RWCollectable*> copy = _children.items();
    for (RWCollectable* c : copy) {
        auto* child = static_cast<PREntityCluster*>(c);
        if (!containsClusterAsChild(child)) continue;
        for (size_t i = 0; i < _children.entries(); ++i)
            if (_children.at(i) == child) {
                _children.removeAt(i);
                break;
            }
        _pruned.insert(child);  // its reference stays held
    }
    for (RWCollectable* c : copy) static_cast<PREntityCluster*>(c)->prune();
}

RWEString PREntityCluster::header() {
    if (isLeaf()) return columnHeadings();
    RWEString text;
    for (size_t i = 0; i < _children.entries(); ++i) {
        if (i) text += "\t";
        text += static_cast<PREntityCluster*>(_children.at(i))->header();
    }
    return text;
}

int PREntityCluster::indexForField(int& index, RWEString field) {
    for (RWCollectable* c : _children.items())
        if (int found = static_cast<PREntityCluster*>(c)->indexForField(index, field)) return found;
    return 0;
}

void PREntityCluster::write(std::ostream& out) {
    for (RWCollectable* c : _rows.items()) {
        static_cast<ClusterRowHandle*>(c)->write(out);
        out << std::endl;
    }
}

void PREntityCluster::write(std::ostream& out, FieldWriter& writer) {
    for (RWCollectable* c : _rows.items()) {
        RWEStringCollection fields;
        static_cast<ClusterRowHandle*>(c)->getFields(fields);
        writer.write(out, fields);
        out << std::endl;
    }
}

void PREntityCluster::preCollateResults(EntityManager* manager) {
    for (RWCollectable* c : _children.items()) static_cast<PREntityCluster*>(c)->preCollateResults(manager);
}

void PREntityCluster::copyRowsInto(RWOrdered& out) {
    for (RWCollectable* c : _rows.items()) out.insert(static_cast<ClusterRowHandle*>(c)->clone());
}

void PREntityCluster::collateResults(EntityManager* manager, int& count, int maxRows) {
    preCollateResults(manager);
    if (rowCount() > maxRows) throw CvException(kTooMany);
    doCollateResults(count, maxRows);
}

void PREntityCluster::doCollateResults(int& count, int maxRows) {
    if (!_collated) {
        _collated = 1;
        for (RWCollectable* c : _children.items()) static_cast<PREntityCluster*>(c)->doCollateResults(count, maxRows);
    }
    if (_children.entries() == 0) return;
    static_cast<PREntityCluster*>(_children.at(0))->copyRowsInto(_rows);
    for (size_t k = 1; k < _children.entries(); ++k) {
        RWOrdered in;
        for (RWCollectable* c : _rows.items()) in.insert(c);
        _rows.clear();
        try {
            static_cast<PREntityCluster*>(_children.at(k))->crossProduct(_rows, in, Id(), count, maxRows);
        } catch (...) {
            destroyHandles(in);
            throw;
        }
        destroyHandles(in);
    }
}

void PREntityCluster::crossProduct(RWOrdered& out, RWOrdered& in, RWEString entityId, int& count, int maxRows) {
    const AssocList p = assocListFromRows(in, entityId);
    const AssocList q = assocListFromRows(_rows, entityId);
    size_t i = 0;
    for (const auto& [key, right] : q) {
        while (i < p.size() && key->compareTo(p[i].first->id()) > 0) ++i;
        for (size_t j = i; j < p.size() && p[j].first->compareTo(key->id()) == 0; ++j) {
            if (count > maxRows) break;
            auto* joined = new JoinedClusterRow(*p[j].second, *right);
            joined->instance(key);
            ClusterRowHandle hold(joined);
            if (++count >= maxRows) throw CvException(kTooMany);
            out.insert(new ClusterRowHandle(hold));
        }
    }
}

void PREntityCluster::dump(std::ostream& out) {
    if (isLeaf()) {
        out << name();
        return;
    }
    out << "(" << name() << ": ";
    for (size_t i = 0; i < _children.entries(); ++i) {
        if (i) out << ", ";
        static_cast<PREntityCluster*>(_children.at(i))->dump(out);
    }
    out << ")" << std::endl;
}

// ---------------------------------------------------------------- factory

EntityClusterFactory::~EntityClusterFactory() {
    // Parents first; every cluster still holds the factory's reference when it is reached.
    std::vector<PREntityCluster*> made;
    for (RWCollectable* c : _clusters.items()) made.push_back(static_cast<PREntityCluster*>(c));
    std::stable_sort(made.begin(), made.end(),
                     [](const PREntityCluster* a, const PREntityCluster* b) { return a->maxDepth() > b->maxDepth(); });
    for (PREntityCluster* c : made) PREntityCluster::release(c);
}

void EntityClusterFactory::addEntity(PREntityContext* entity) {
    for (RWCollectable* c : _entities.items())
        if (c->isEqual(entity)) return;
    _entities.insert(entity);
}

PREntityCluster* EntityClusterFactory::createCluster(PREntityContext* entity) { return new PREntityCluster(entity); }

void EntityClusterFactory::createClusters() {
    for (RWCollectable* e : _entities.items()) {
        auto* entity = static_cast<PREntityContext*>(e);
        bool ancestorOfAnother = false;
        for (RWCollectable* f : _entities.items())
            if (f != e && static_cast<PREntityContext*>(f)->isAncestor(entity)) ancestorOfAnother = true;
        if (ancestorOfAnother) continue;
        PREntityCluster* leaf = createCluster(entity);
        leaf->addReference();
        _leaves.insert(leaf);
    }
    std::vector<PREntityCluster*> w;
    for (RWCollectable* c : _leaves.items()) w.push_back(static_cast<PREntityCluster*>(c));
    for (bool created = true; created;) {
        created = false;
        std::vector<PREntityCluster*> n = w;
        for (PREntityCluster* a : w)
            for (PREntityCluster* b : w) {
                if (a == b) continue;
                PREntityContext* common = a->commonAncestor(b);
                if (!common) continue;  // separate trees: no inner cluster joins them
                PREntityCluster* x = nullptr;
                for (PREntityCluster* c : n)
                    if (c->name() == common->name(0)) x = c;
                if (!x) {
                    x = createCluster(common);
                    x->addReference();
                    n.push_back(x);
                    created = true;
                }
                if (a != x) x->addCluster(a);
                if (b != x) x->addCluster(b);
            }
        w = n;
    }
    for (PREntityCluster* c : w) c->prune();
    for (PREntityCluster* c : w) _clusters.insert(c);
    int deepest = -1;
    for (PREntityCluster* c : w)
        if (c->maxDepth() > deepest) {
            deepest = c->maxDepth();
            _top = c;
        }
}

void EntityClusterFactory::fetchLeafClusters(RWCollection& out) const {
    for (RWCollectable* c : _leaves.items()) out.insert(c);
}

void EntityClusterFactory::entitiesInReport(RWOrdered& out) const {
    out.clear();
    for (RWCollectable* c : _entities.items()) out.insert(c);
}

void EntityClusterFactory::dumpClusters(std::ostream& out) {
    if (_top) {
        _top->dump(out);
        out << std::endl;
        return;
    }
    for (RWCollectable* c : _clusters.items()) {
        static_cast<PREntityCluster*>(c)->dump(out);
        out << std::endl;
    }
}
