#include "dicttrans/fielddependancy.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <vector>

#include "dbext/dbmanager.h"
#include "dbrepo/xmlbulkquery.h"
#include "dictmodel/attributes.h"
#include "dictmodel/contexts.h"
#include "dictmodel/entitycontextlist.h"
#include "domtree/xmlelement.h"
#include "formula/attrnode.h"
#include "formula/pdc.h"
#include "formula/traversal.h"
#include "kitext/exception.h"
#include "paramsets/tracelevel.h"
#include "tracelog/trace.h"

namespace {
const CvEnvironment dependTrace("CV_TRACE_DEPEND");
const CvEnvironment fieldDependTrace("CV_TRACE_FIELDDEPEND");

// Bound when the first manager is made; never destroyed.
ParameterTraceLevel& dependLevel() {
    static ParameterTraceLevel* level = new ParameterTraceLevel("Trace.FieldDepend");
    return *level;
}

// A new child element of `parent` (or a root for null).
CvXMLElement* element(CvXMLElement* parent, const char* name) {
    auto* made = new CvXMLElement(parent, name);
    if (parent) parent->appendChild(made);
    return made;
}

void trace(const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data());
}

// Seconds since the previous lapse, as "%1.14G".
class Lapse {
  public:
    RWEString next() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - _last).count();
        _last = now;
        return RWEString::format("%1.14G", seconds);
    }

  private:
    std::chrono::steady_clock::time_point _last = std::chrono::steady_clock::now();
};

const char* const kUpdateDB = "FieldDependancyManager::updateDB()";
}  // namespace

// --- FieldDependancy ---

FieldDependancy::FieldDependancy(const RWEString& fieldId, int isUDC)
    : RWCollectableString(fieldId), _isUDC(isUDC) {}

FieldDependancy::~FieldDependancy() {
    _children.clearAndDestroy();
}

unsigned FieldDependancy::binaryStoreSize() const {
    return static_cast<unsigned>(length()) + 4;
}

void FieldDependancy::addChildField(const RWEString& child) {
    auto* made = new RWCollectableString(child);
    if (!_children.insertunique(made)) delete made;
}

int FieldDependancy::getFields(RWCollection& out) const {
    for (size_t i = 0; i < _children.entries(); ++i) out.insert(_children.at(i));
    return static_cast<int>(out.entries());
}

// --- FieldDependancyManager ---

FieldDependancyManager::FieldDependancyManager() {
    dependLevel().refresh();
    _configuredLevel = dependLevel().level();
}

FieldDependancyManager::~FieldDependancyManager() {
    _dependancies.clearAndDestroy();
}

int FieldDependancyManager::traceLevel() const {
    return _configuredLevel + dependTrace.intValue();
}

void FieldDependancyManager::update(PRContext* context) {
    const char* const label = "FieldDependancyManager::update()";
    const int level = traceLevel();
    if (level) trace(label, "");
    clearAll();
    const PREntityContextList& list = context->entityContexts();
    for (int i = 0; i < list.entries(); ++i) {
        PREntityContext* ec = list.index(i);
        if (ec->relation(3)) {
            if (level) trace(label, RWEString("Processing Entity ") + ec->collectionName());
            for (int a = 0; a < ec->nAttributes(); ++a) {
                PRAttribute* attr = ec->attribute(a);
                if (attr && !attr->isHidden() && !attr->fieldId().isNull()) processField(attr, 0);
            }
        } else if (level) {
            trace(label, RWEString("Skipping shadow entity ") + ec->collectionName());
        }
    }
    if (level > 2) {
        trace(label, "dump...");
        RWMutexLock::LockGuard guard(CvOutputStreamLock::lock());
        dump(std::cout);
    }
}

bool FieldDependancyManager::processField(PRAttribute* field, int isUDC) {
    addField(field, isUDC);
    if (!field->isCalculated()) return true;
    auto* calc = dynamic_cast<PRCalculationAttribute*>(field);
    if (!calc || !calc->calculation() || !calc->calculation()->node()) return true;
    FieldDependancyVisitor visitor(*calc, *this);
    calc->calculation()->node()->traverse(visitor);
    return visitor.ok();
}

void FieldDependancyManager::addField(PRAttribute* field, int isUDC) {
    if (traceLevel() >= 2)
        trace("FieldDependancyManager::addField()",
              attrAsString(*field) + " isUDC = " + RWEString(isUDC));
    create(field->fieldId(), isUDC);
}

void FieldDependancyManager::addDependancy(const PRAttribute& from, const PRAttribute& to) {
    if (traceLevel() >= 2)
        trace("FieldDependancyManager::addDependancy",
              RWEString("From  ") + attrAsString(from) + " To " + attrAsString(to));
    addDependancy(from.fieldId(), to.fieldId());
}

void FieldDependancyManager::addDependancy(const RWEString& from, const RWEString& to) {
    if (from == to) return;  // a calculation using itself records nothing
    if (FieldDependancy* entry = find(from)) entry->addChildField(to);
}

FieldDependancy* FieldDependancyManager::create(const RWEString& fieldId, int isUDC) {
    if (FieldDependancy* existing = find(fieldId)) return existing;
    auto* entry = new FieldDependancy(fieldId, isUDC);
    _dependancies.insert(entry);
    return entry;
}

FieldDependancy* FieldDependancyManager::find(const RWEString& fieldId) const {
    const RWCollectableString probe(fieldId);
    return static_cast<FieldDependancy*>(_dependancies.find(&probe));
}

void FieldDependancyManager::removeField(const RWEString& fieldId) {
    const RWCollectableString probe(fieldId);
    delete _dependancies.remove(&probe);
}

void FieldDependancyManager::clearAll() {
    _dependancies.clearAndDestroy();
}

void FieldDependancyManager::clearUDCs() {
    RWOrdered all;
    getDependancies(all);
    for (size_t i = 0; i < all.entries(); ++i) {
        auto* entry = static_cast<FieldDependancy*>(all.at(i));
        if (entry->isUDC()) delete _dependancies.remove(entry);
    }
}

int FieldDependancyManager::getDependancies(RWCollection& out) const {
    auto it = _dependancies.newIterator();
    while (RWCollectable* item = (*it)()) out.insert(item);
    return static_cast<int>(out.entries());
}

bool FieldDependancyManager::traverse(PRCalculationAttribute* calc) {
    if (!calc->calculation() || !calc->calculation()->node()) return true;
    FieldDependancyVisitor visitor(*calc, *this);
    calc->calculation()->node()->traverse(visitor);
    return visitor.ok();
}

RWEString FieldDependancyManager::attrAsString(const PRAttribute& field) {
    return RWEString("E:") + field.collectionName() + "/A:" + field.name() + "/F:" + field.fieldId() +
           "/C:" + (field.isCalculated() ? "1" : "0");
}

RWOrdered FieldDependancyManager::sortedEntries() const {
    std::vector<FieldDependancy*> entries;
    auto it = _dependancies.newIterator();
    while (RWCollectable* item = (*it)()) entries.push_back(static_cast<FieldDependancy*>(item));
    std::sort(entries.begin(), entries.end(), [](const FieldDependancy* a, const FieldDependancy* b) {
        return static_cast<const RWCString&>(*a) < static_cast<const RWCString&>(*b);
    });
    RWOrdered out;
    for (FieldDependancy* e : entries) out.insert(e);
    return out;
}

void FieldDependancyManager::dump(std::ostream& out) const {
    const RWOrdered entries = sortedEntries();
    for (size_t i = 0; i < entries.entries(); ++i) {
        const auto* entry = static_cast<const FieldDependancy*>(entries.at(i));
        out << "Field " << entry->data() << " (UDC = " << entry->isUDC() << ")" << std::endl;
        RWOrdered children;
        entry->getFields(children);
        for (size_t c = 0; c < children.entries(); ++c)
            out << "\tChild Field " << static_cast<const RWCollectableString*>(children.at(c))->data()
                << std::endl;
    }
}

void FieldDependancyManager::clearOldDBDepends(XMLBulkQuery& query, int udc) {
    CvXMLElement request(nullptr, "SQL");
    request.setAttribute("Query",
                         RWEString("delete from cvd_dict_field_depend where is_udc = ") + RWEString(udc), 0);
    std::unique_ptr<CvXMLElement> answer(query.fetchXML(&request));
}

SmartPtr<CvXMLElement> FieldDependancyManager::buildDBInsert(int udc) const {
    SmartPtr<CvXMLElement> root(element(nullptr, "BULKINSERT"));
    CvXMLElement* cls = element(element(root.get(), "SCHEMA"), "CLASS");
    cls->setAttribute("Name", "cvd_dict_field_depend", 0);
    for (const char* column : {"parent_field_id", "child_field_id", "is_udc"}) {
        CvXMLElement* member = element(cls, "DATAMEMBER");
        member->setAttribute("Name", column, 0);
        member->setAttribute("Type", "INT", 0);
    }
    CvXMLElement* data = element(root.get(), "DATA");
    auto addRow = [data](const RWEString& text) {
        element(data, "OBJECT")->appendCharacterData(text.length() > 127 ? RWEString(RWCString(text.data(), 127)) : text);
    };
    const RWOrdered entries = sortedEntries();
    for (size_t i = 0; i < entries.entries(); ++i) {
        const auto* entry = static_cast<const FieldDependancy*>(entries.at(i));
        if ((entry->isUDC() != 0) != (udc != 0)) continue;
        addRow(RWEString::format("|%s|%i", entry->data(), entry->isUDC()));
        RWOrdered children;
        entry->getFields(children);
        for (size_t c = 0; c < children.entries(); ++c) {
            const auto* child = static_cast<const RWCollectableString*>(children.at(c));
            if (child->isNull()) continue;
            addRow(RWEString::format("%s|%s|%i", entry->data(), child->data(), entry->isUDC()));
        }
    }
    return root;
}

void FieldDependancyManager::updateDB(const DbConnectionDef& db, int udc) {
    const int level = traceLevel();
    if (level) trace(kUpdateDB, RWEString("UDCS = ") + RWEString(udc));
    Lapse lapse;
    SmartPtr<RWDBConnection> connection = RWEDBManager::connection(db, 0);
    XMLBulkQuery query(*connection, "DDManager", "%Y/%m/%d %H:%M:%S", 1000);
    SmartPtr<CvXMLElement> insert = buildDBInsert(udc);
    if (level) trace(kUpdateDB, RWEString("Query Build took ") + lapse.next() + "s");
    bool begun = false;
    try {
        const RWDBStatus status = query.connection().beginTransaction(RWCString());
        if (!status.isValid()) throw CvException(status.message());
        begun = true;
        // Two processes may each find the half missing and write it: the lock makes the
        // second wait and then replace what the first wrote.
        CvXMLElement lock(nullptr, "SQL");
        lock.setAttribute("Query", "lock table cvd_dict_field_depend in share row exclusive mode", 0);
        std::unique_ptr<CvXMLElement> locked(query.fetchXML(&lock));
        clearOldDBDepends(query, udc);
        if (level) trace(kUpdateDB, RWEString("Clear table took ") + lapse.next() + "s");
        query.doExecuteBulkInsert(*insert);
        const RWDBStatus committed = query.connection().commitTransaction(RWCString());
        begun = false;
        if (!committed.isValid()) throw CvException(committed.message());
        if (level) trace(kUpdateDB, RWEString("Update table took ") + lapse.next() + "s");
    } catch (CvException& e) {
        if (begun) query.connection().rollbackTransaction(RWCString());
        trace(kUpdateDB, RWEString("Update failed: ") + e.asString());
    } catch (...) {
        if (begun) query.connection().rollbackTransaction(RWCString());
        throw;
    }
}

// --- FieldDependancyVisitor ---

FieldDependancyVisitor::FieldDependancyVisitor(PRCalculationAttribute& calc,
                                               FieldDependancyManager& manager)
    : _calc(calc), _manager(manager) {}

FieldDependancyVisitor::~FieldDependancyVisitor() = default;

int FieldDependancyVisitor::descendPdcExpression(CvExpNode*) {
    return 0;
}

void FieldDependancyVisitor::visiting(CvExpNode* node) {
    if (!node || node->isA() != CvExpClassId::FilterableAttrNode) return;
    auto* ref = static_cast<CvExpFilterableAttrNode*>(node);
    auto* spec = const_cast<TraversalSpec*>(ref->spec());
    if (!ref->calculation() || !spec) return;
    spec->traverse(*this);
    if (!spec->specifiesAttr()) return;
    auto* collection = dynamic_cast<PREntityContext*>(spec->endCollection());
    const RWEString name = spec->attrName();
    const int level = fieldDependTrace.intValue();
    if (!collection) {
        _ok = false;
        trace("FieldDependancyVisitor", RWEString("Dependent not found for field ") + _calc.name() +
                                            ": " + spec->text());
        return;
    }
    const RWEString entityName = collection->collectionName();
    if (level) trace("FieldDependancyVisitor", entityName + " " + name);
    PRAttribute* attr = nullptr;
    const int index = spec->attrIndex();
    if (index >= 0 && index < collection->nAttributes()) attr = collection->attribute(index);
    if (!attr || attr->name() != name || attr->collectionName() != entityName) {
        if (level >= 2)
            trace("FieldDependancyVisitor",
                  name + " cache miss: " + (attr ? attr->name() : RWEString()));
        attr = collection->attributeFromName(name);
    }
    if (!attr) {
        _ok = false;
        trace("FieldDependancyVisitor", RWEString("Dependent not found for field ") + _calc.name() +
                                            ": " + spec->text());
        return;
    }
    _manager.addDependancy(_calc, *attr);
}
