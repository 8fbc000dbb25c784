#include "dictmodel/tablesets.h"

#include <cstring>

#include "dictmodel/records.h"
#include "domtree/xmlelement.h"
#include "recordtext.h"

namespace {

bool endsWith(const RWEString& name, const char* suffix) {
    return name.length() >= 4 && std::strcmp(name.data() + name.length() - 4, suffix) == 0;
}

}  // namespace

PRTableSet::PRTableSet(const RWEString& tableSetId, const RWEString& entityId, int timeSeries)
    : RWCollectableString(tableSetId), _timeSeries(timeSeries), _entityId(entityId) {}

PRTableSet::~PRTableSet() { _tables.clearAndDestroy(); }

void PRTableSet::addTable(const RWEString& summaryId, const RWEString& tableName, const RWEString& summaryColumn,
                          int timeSeries, int loaderSourceId, int frequencyId, int useView) {
    if (_baseTableName.isNull()) _baseTableName = baseTableName(tableName);
    const RWEString kept = useView == 1 ? translateTableName(tableName) : tableName;
    _tables.insert(new PRDictionaryTable(summaryId, kept, summaryColumn, timeSeries, loaderSourceId, frequencyId));
}

const PRDictionaryTable* PRTableSet::first(const RWEString& summaryId) const {
    for (RWCollectable* c : _tables.items()) {
        const auto* t = static_cast<const PRDictionaryTable*>(c);
        if (t->summaryId() == summaryId) return t;
    }
    return nullptr;
}

RWEString PRTableSet::tableName(const RWEString& summaryId) const {
    const PRDictionaryTable* t = first(summaryId);
    return t ? t->tableName() : RWEString();
}

int PRTableSet::loaderSourceId(const RWEString& summaryId) const {
    const PRDictionaryTable* t = first(summaryId);
    return t ? t->loaderSourceId() : -1;
}

int PRTableSet::frequencyId(const RWEString& summaryId) const {
    const PRDictionaryTable* t = first(summaryId);
    return t ? t->frequency() : 0;
}

int PRTableSet::contains(const RWCString& tableName, RWCString::caseCompare) const {
    for (RWCollectable* c : _tables.items())
        if (static_cast<const PRDictionaryTable*>(c)->tableName() == tableName) return 1;
    return 0;
}

int PRTableSet::contains(const char* tableName, RWCString::caseCompare cmp) const {
    return contains(RWCString(tableName ? tableName : ""), cmp);
}

RWEString PRTableSet::baseTableName(const RWEString& tableName) {
    static const char* const suffixes[] = {"_VRT", "_VBH", "_VDS", "_VWS", "_VMS",
                                           "_TAB", "_DBH", "_DSM", "_WSM", "_MSM"};
    for (const char* s : suffixes)
        if (endsWith(tableName, s)) return RWEString(tableName.data(), tableName.length() - 4);
    return tableName;
}

RWEString PRTableSet::translateTableName(const RWEString& tableName) {
    static const char* const views[][2] = {{"_TAB", "_VRT"}, {"_DSM", "_VDS"}, {"_WSM", "_VWS"}, {"_MSM", "_VMS"}};
    for (const auto& v : views)
        if (endsWith(tableName, v[0])) return RWEString(tableName.data(), tableName.length() - 4) + v[1];
    return tableName;
}

void PRTableSet::xmlData(RWOrdered& out) const {
    for (RWCollectable* c : _tables.items()) {
        const auto* t = static_cast<const PRDictionaryTable*>(c);
        auto* object = new CvXMLElement(nullptr, "OBJECT");
        object->setAttribute("Class", "DictionaryTable", 0);
        object->appendCharacterData(dictrecord::join({*this, _entityId, t->tableName(), t->summaryId(),
                                                      t->summaryColumn(), dictrecord::decimal(t->timeSeries()),
                                                      dictrecord::decimal(t->loaderSourceId())}));
        out.insert(object);
    }
}

PRTableEntity::PRTableEntity(const RWEString& id, const RWEString& name)
    : PREntity(id, name, 0, "", "", "", "", "", 0), _tableSet("", "", 1), _functionSet("-1") {}

PRTableEntity::~PRTableEntity() = default;
