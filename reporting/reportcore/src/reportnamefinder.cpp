#include "reportcore/reportnamefinder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>

#include "dictmodel/contexts.h"
#include "dictmodel/entity.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/indexes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/segments.h"
#include "kit/leadingnumber.h"
#include "kitext/exception.h"
#include "reportcore/dddetailfinder.h"

DDDetailFinder::~DDDetailFinder() = default;

namespace {

const char* const kNotFound = "ReportNameFinder: fatal error - instance not found: ";

[[noreturn]] void notFound(int instanceId) {
    throw CvException(RWEString(kNotFound) + RWEString(instanceId, RWEString::formatInt));
}

// CV_LOCALKEYPAD as a decimal number: 3 when unset, negative as 0, a text that is not a
// number as 0.
int readLocalKeyWidth() {
    const char* text = std::getenv("CV_LOCALKEYPAD");
    if (text == nullptr) return 3;
    const int value = rwLeadingInt(text);  // beyond the int range: the nearest limit
    return value <= 0 ? 0 : value;
}

CvColumn* requireColumn(CvPackage* package, const char* name) {
    CvColumn* column = package->column(name);
    if (column == nullptr)
        throw CvException(RWEString("ReportNameFinder: the package \"Instance\" has no column \"") + name +
                          "\"");
    return column;
}

}  // namespace

int ReportNameFinder::localKeyWidth() {
    static const int width = readLocalKeyWidth();  // thread-safe once per process
    return width;
}

ReportNameFinder::ReportNameFinder(CvGateway& gateway, DDDetailFinder* detailFinder, int firstScenarioEntity,
                                   RWEString separator)
    : _detailFinder(detailFinder), _firstScenarioEntity(firstScenarioEntity), _separator(std::move(separator)) {
    _package = gateway.findPackage("Instance");
    if (_package == nullptr) throw CvException("ReportNameFinder: the gateway has no package \"Instance\"");
    _index = _package->getUniqueIndex();
    if (_index == nullptr) throw CvException("ReportNameFinder: the package \"Instance\" has no unique index");
    _reportName = requireColumn(_package, "reportName");
    _parent = requireColumn(_package, "parentinstance_id");
    _entity = requireColumn(_package, "entity_id");
    _localKey = requireColumn(_package, "localkey");
    _name = requireColumn(_package, "name");
    _label = requireColumn(_package, "label");
}

ReportNameFinder::~ReportNameFinder() = default;

int ReportNameFinder::intAt(CvColumn* column, CvObjectBody* object) const {
    const CvRowRef row = object->rowRef();
    return column->segment(row.segment)->intValue(row.row);
}

const RWEString& ReportNameFinder::textAt(CvColumn* column, CvObjectBody* object) const {
    const CvRowRef row = object->rowRef();
    return column->segment(row.segment)->stringValue(row.row);
}

int ReportNameFinder::climbLimit() const { return _package->nFilterables(); }

CvObjectBody* ReportNameFinder::find(int instanceId) {
    CvIntKey key(instanceId, nullptr);
    return _index->find(&key);
}

CvObjectBody* ReportNameFinder::require(int instanceId) {
    CvObjectBody* object = find(instanceId);
    if (object == nullptr) notFound(instanceId);
    return object;
}

CvObjectBody* ReportNameFinder::parentOf(CvObjectBody* object) {
    const int parent = intAt(_parent, object);
    return parent == cvNullIntCell ? nullptr : find(parent);
}

RWEString ReportNameFinder::findName(int instanceId) {
    const int width = localKeyWidth();
    CvObjectBody* const asked = require(instanceId);
    std::string keys;
    CvObjectBody* current = asked;
    for (int step = 0, limit = climbLimit(); step < limit && current != nullptr; ++step) {
        if (intAt(_entity, current) == _firstScenarioEntity) {
            RWEString name = textAt(_reportName, current);
            if (!keys.empty()) {
                name += _separator;
                name += keys.c_str();
            }
            return name;
        }
        std::string key = textAt(_localKey, current).data();
        if (key.size() < static_cast<size_t>(width)) key.insert(0, static_cast<size_t>(width) - key.size(), ' ');
        if (!keys.empty()) key += std::string(_separator.data(), _separator.length()) + keys;
        keys.swap(key);
        current = parentOf(current);
    }
    // No stop entity on the way up (or a cycle in the parent links).
    return textAt(_reportName, asked);
}

RWEString ReportNameFinder::findInstanceName(int instanceId) { return textAt(_reportName, require(instanceId)); }

int ReportNameFinder::parentInstance(int instanceId, int entityId) {
    CvObjectBody* current = require(instanceId);
    int id = instanceId;
    for (int step = 0, limit = climbLimit(); step < limit; ++step) {
        if (intAt(_entity, current) == entityId) return id;
        id = intAt(_parent, current);
        current = id == cvNullIntCell ? nullptr : find(id);
        if (current == nullptr) break;
    }
    notFound(instanceId);
}

int ReportNameFinder::scenarioInstance(int instanceId) {
    if (_firstScenarioEntity == -1)
        throw CvException("ReportNameFinder::scenarioInstance(), _firstScenarioEntity is not set");
    return parentInstance(instanceId, _firstScenarioEntity);
}

RWEString ReportNameFinder::instanceFDN(int instanceId) {
    std::string result;
    CvObjectBody* current = find(instanceId);
    for (int step = 0, limit = climbLimit(); step < limit && current != nullptr; ++step) {
        const int entityId = intAt(_entity, current);
        PREntityContext* context = _detailFinder ? _detailFinder->findEntityContext(entityId) : nullptr;
        PREntity* entity = context ? context->entity() : nullptr;
        std::string part;
        RWEString setting;
        if (entity != nullptr) {
            part = entity->name().data();
            setting = entity->fullNameAttr();
        } else {
            part = RWEString(entityId, RWEString::formatInt).data();
        }
        part += '=';
        const RWEString* value = &textAt(_localKey, current);
        if (setting == "NAME" || setting == "LABEL") {
            const RWEString& chosen = textAt(setting == "NAME" ? _name : _label, current);
            if (!chosen.isNull()) value = &chosen;
        }
        part += value->data();
        if (!result.empty()) part += '/';
        result.insert(0, part);
        current = parentOf(current);
    }
    return RWEString(result.c_str());
}
