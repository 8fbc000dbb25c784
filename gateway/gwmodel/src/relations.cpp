#include "gwmodel/relations.h"

#include <algorithm>
#include <cstring>

#include "gwmodel/indexes.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "sysutil/loguser.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"
#include "tracing.h"

namespace {

CvEnvironment relationTrace("CVG_RELATION_TRACE");

}  // namespace

// --- declaration ------------------------------------------------------------------------

CvRelationSpec::CvRelationSpec(const RWEString& name, const RWEString& remotePackage,
                               const RWEString& remoteIndex, const RWEString& reverseName,
                               int parent, int oneToOne)
    : CvAttributeSpec(name, RELATION_ONE),
      remotePackage_(remotePackage),
      remoteIndex_(remoteIndex),
      reverse_(reverseName),
      parent_(parent),
      oneToOne_(oneToOne) {}

void CvRelationSpec::addColumnName(const RWEString& name) {
    if (std::find(columns_.begin(), columns_.end(), name) != columns_.end())
        throw CvException("Duplicate column name defined for relation: " + this->name());
    columns_.push_back(name);
}

void CvRelationSpec::couplingFlags(const RWEString& coupling, int& parent, int& oneToOne) {
    parent = coupling.contains("parent", RWCString::ignoreCase) ? 1 : 0;
    oneToOne = coupling.contains("symmetric", RWCString::ignoreCase) ? 1 : 0;
}

// --- cells ------------------------------------------------------------------------------

void CvRelationMany::add(CvObjectBody* object) {
    if (count_ < inlineSlots) {
        slots_[count_++] = object;
        return;
    }
    if (!overflow_) {
        overflow_ = std::make_unique<std::vector<CvObjectBody*>>();
        overflow_->reserve(64);
    }
    overflow_->push_back(object);
    ++count_;
}

CvObjectBody* CvRelationMany::relation(int i) {
    if (i < 0 || i >= count_)
        throw CvException("Relation position " + RWEString(i) + " out of range (" +
                          RWEString(count_) + " objects)");
    return i < inlineSlots ? slots_[i] : (*overflow_)[static_cast<size_t>(i - inlineSlots)];
}

void CvRelationMany::clear() {
    count_ = 0;
    overflow_.reset();
}

CvRelationOneSegment::CvRelationOneSegment(int rows)
    : CvDataSegment(rows), cells_(new CvRelation*[static_cast<size_t>(rows > 0 ? rows : 0)]) {
    initialize();
}

CvRelationOneSegment::~CvRelationOneSegment() = default;

void CvRelationOneSegment::initialize() {
    std::fill(cells_.get(), cells_.get() + length(), nullptr);
}

CvRelation* CvRelationOneSegment::relationValue(int row) const {
    checkRow(row);
    return cells_[static_cast<size_t>(row)];
}

void CvRelationOneSegment::setNull(int row) {
    checkRow(row);
    cells_[static_cast<size_t>(row)] = nullptr;
}

void CvRelationOneSegment::setRelation(int row, CvRelation* relation) {
    checkRow(row);
    cells_[static_cast<size_t>(row)] = relation;
}

void CvRelationOneSegment::read(int row, CvTokenizer&) {
    setNull(row);
}

int CvRelationOneSegment::rawCompare(int, CvDataSegment*, int) {
    throw CvException("CvRelationOneSegment::rawCompare() is undefined");
}

CvRelationManySegment::CvRelationManySegment(int rows)
    : CvDataSegment(rows), cells_(new CvRelationMany[static_cast<size_t>(rows > 0 ? rows : 0)]) {}

CvRelationManySegment::~CvRelationManySegment() = default;

void CvRelationManySegment::initialize() {
    for (int i = 0; i < length(); ++i) cells_[static_cast<size_t>(i)].clear();
}

CvRelation* CvRelationManySegment::relationValue(int row) const {
    checkRow(row);
    return &cells_[static_cast<size_t>(row)];
}

void CvRelationManySegment::setNull(int row) {
    checkRow(row);
    cells_[static_cast<size_t>(row)].clear();
}

void CvRelationManySegment::addRelation(int row, CvObjectBody* object) {
    checkRow(row);
    cells_[static_cast<size_t>(row)].add(object);
}

void CvRelationManySegment::read(int row, CvTokenizer&) {
    setNull(row);
}

int CvRelationManySegment::rawCompare(int, CvDataSegment*, int) {
    throw CvException("CvRelationManySegment::rawCompare() is undefined");
}

// --- relation column --------------------------------------------------------------------

CvRelationColumn::CvRelationColumn(CvPackage* from, CvSegmentMaster* master, const RWEString& name,
                                   AttributeType type, CvPackage* remote,
                                   CvPackageIndex* remoteIndex, const CvRelationSpec& spec,
                                   int mirror)
    : CvColumn(from, master, name, type),
      mirror_(mirror),
      remote_(remote),
      remoteIndex_(remoteIndex),
      spec_(spec) {
    CvSegmentHead* head;
    if (type == RELATION_ONE)
        head = new CvRelationOneData(master);
    else if (type == RELATION_MANY)
        head = new CvRelationManyData(master);
    else
        throw CvException("Data-type not supported by CvRelationColumn: " +
                          CvValue::toString(type));
    installDataHolder(head, type);
}

CvRelationColumn::~CvRelationColumn() = default;

CvRelationColumn* CvRelationColumn::mirror() const {
    if (!remote_) return nullptr;
    return remote_->relationColumn(mirror_ ? spec_.name() : spec_.reverseName());
}

RWEString CvRelationColumn::description() const {
    return package()->collectionName() + "." + spec_.name() + "(to " +
           (remote_ ? remote_->collectionName() : RWEString()) + ")";
}

LogUser* CvRelationColumn::logUser() const {
    return package() ? package()->logUser() : nullptr;
}

CvRelation* CvRelationColumn::cell(CvRowRef row) const {
    return segment(row.segment)->relationValue(row.row);
}

int CvRelationColumn::cardinality(CvRowRef row) {
    CvRelation* r = cell(row);
    return r ? r->relations() : 0;
}

CvObjectBody* CvRelationColumn::object(CvRowRef row, int i) {
    CvRelation* r = cell(row);
    if (!r) throw CvException("No related object in " + description());
    return r->relation(i);
}

void CvRelationColumn::build() {
    Stopwatch watch(1);
    if (attributeType() == RELATION_ONE)
        buildOne();
    else
        buildMany();
    const double seconds = watch.stop();
    if (relationTrace) {
        const RWEString line = "Built relation " + spec_.name() + " (" + package()->name() +
                               " => " + (remote_ ? remote_->name() : RWEString()) + ") took " +
                               RWEString(seconds) + "s";
        gwmodel::traceTo(logUser(), "CvRelationColumn::build()", line);
    }
    built_ = 1;
    if (CvRelationColumn* m = mirror()) m->setBuilt(1);
}

void CvRelationColumn::buildOne() {
    std::vector<CvColumn*> keys;
    for (const RWEString& name : spec_.columnNames()) {
        CvColumn* c = package()->column(name);
        if (!c)
            throw CvException("Column name from repository not found in package definition: " +
                              package()->name() + "." + name);
        keys.push_back(c);
    }
    CvRelationColumn* m = mirror();
    if (keys.size() == 1)
        buildOne_SingleColumn(keys[0], m);
    else if (keys.size() == 2 && keys[0]->declaredType() == INT && keys[1]->declaredType() == INT)
        buildOne_DualInt(keys[0], keys[1], m);
    else
        buildOne_Generic(keys, m);
}

void CvRelationColumn::buildOne_SingleColumn(CvColumn* key, CvRelationColumn* m) {
    const AttributeType t = key->attributeType();
    if (t != INT && t != FLOAT && t != DOUBLE && t != TIME && t != STRING)
        throw CvException("Column type not supported for relation: " + CvValue::toString(t));
    // The rows of one remote object mostly come one after the other: a key equal to the
    // previous row's (the same bits) finds the same object, so the search is skipped.
    bool havePrevious = false;
    int previousInt = 0;
    double previousDouble = 0;
    const RWEString* previousString = nullptr;
    CvObjectBody* found = nullptr;
    for (CvObjectBody* o : package()->objects().objects()) {
        const CvRowRef r = o->rowRef();
        CvDataSegment* s = key->segment(r.segment);
        if (t == INT || t == TIME) {
            const int v = s->intValue(r.row);
            if (!havePrevious || v != previousInt) {
                CvIntKey k(v, nullptr);
                found = remoteIndex_->find(&k);
                previousInt = v;
            }
        } else if (t == STRING) {
            const RWEString& v = s->stringValue(r.row);
            if (!havePrevious || v.view() != previousString->view()) {
                CvStringKey k(v, nullptr);
                found = remoteIndex_->find(&k);
                previousString = &v;
            }
        } else {
            const double v = s->doubleValue(r.row);
            if (!havePrevious || std::memcmp(&v, &previousDouble, sizeof v) != 0) {
                CvDoubleKey k(v, nullptr);
                found = remoteIndex_->find(&k);
                previousDouble = v;
            }
        }
        havePrevious = true;
        internalSetRelation(o, found, m);
    }
}

void CvRelationColumn::buildOne_DualInt(CvColumn* first, CvColumn* second, CvRelationColumn* m) {
    if (first->declaredType() != INT || second->declaredType() != INT)
        throw CvException("INTERNAL ERROR: buildOne_DualInt required integer columns.");
    for (CvObjectBody* o : package()->objects().objects()) {
        const CvRowRef r = o->rowRef();
        CvDualIntKey k(first->segment(r.segment)->intValue(r.row),
                       second->segment(r.segment)->intValue(r.row), nullptr);
        internalSetRelation(o, remoteIndex_->find(&k), m);
    }
}

void CvRelationColumn::buildOne_Generic(const std::vector<CvColumn*>& columns,
                                        CvRelationColumn* m) {
    for (CvObjectBody* o : package()->objects().objects()) {
        CvCompoundKey k(columns, o);
        k.object = nullptr;
        internalSetRelation(o, remoteIndex_->find(&k), m);
    }
}

void CvRelationColumn::internalSetRelation(CvObjectBody* object, CvObjectBody* target,
                                           CvRelationColumn* m) {
    const CvRowRef r = object->rowRef();
    auto* own = static_cast<CvRelationOneSegment*>(segment(r.segment));
    if (!target) {
        own->setNull(r.row);
        return;
    }
    own->setRelation(r.row, target);
    if (!m) return;
    const CvRowRef t = target->rowRef();
    if (m->attributeType() == RELATION_MANY) {
        static_cast<CvRelationManySegment*>(m->segment(t.segment))->addRelation(t.row, object);
        return;
    }
    auto* other = static_cast<CvRelationOneSegment*>(m->segment(t.segment));
    if (other->relationValue(t.row))
        throw CvException("bad symmetric relation " + description() +
                          ". Duplicate object referenced in reverse.");
    other->setRelation(t.row, object);
}

void CvRelationColumn::clear() {
    // Every row, so that rows of objects that left the package hold no stale pointer.
    if (CvSegmentHead* head = dataHolder())
        for (int n = 0; n < head->nSegments(); ++n)
            if (CvDataSegment* s = head->segment(n)) s->initialize();
    built_ = 0;
}
