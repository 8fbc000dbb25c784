// Database reloads of parts of one object, and the load-action files of packages.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/collections.h"
#include "oldgateway/attdictionary.h"
#include "oldgateway/attribute.h"
#include "oldgateway/attributedef.h"
#include "oldgateway/attributefactory.h"
#include "oldgateway/attributefactorylist.h"
#include "oldgateway/dbtoolsrepository.h"
#include "oldgateway/sqlcommand.h"
#include "dictionarybody.h"
#include "settings.h"

namespace {

// Reads the listed definitions' values of the object's row; each is handed to `take` (null
// when none came). False when nothing could be read.
template <class Take>
bool readRow(AttributeDictionary& object, const RWDBDatabase& db, const std::vector<AttributeDef*>& defs,
             Take take) {
    AttributeFactory& package = *object.factory();
    Repository repository(db);
    auto* imp = static_cast<DbToolsRepository*>(repository.implementation());
    imp->preReadOne(package, object.idValue(), &defs);
    repository.preRead(object);
    const bool found = repository.isReadable() != 0;
    if (found)
        for (AttributeDef* def : defs) take(def, def->newValue(repository));
    repository.postRead(object);
    repository.postRead(package);
    // A reload changes nothing: its transaction ends here.
    repository.rollbackTransaction();
    return found;
}

}  // namespace

Attribute* AttributeDictionary::removeAttribute(AttributeDef* def) {
    Attribute* value = def ? const_cast<Attribute*>(const_fetch(def)) : nullptr;
    if (!value) return nullptr;
    const auto at = std::find(_values.begin(), _values.end(), value);
    // The engine bodies stay with the values that follow.
    if (_bodies) {
        const auto slot = static_cast<size_t>(at - _values.begin());
        if (slot < _bodies->size()) {
            // A body the engine still holds goes on showing the value, now the caller's.
            if (CvValueBody* b = (*_bodies)[slot].body())
                static_cast<DictionaryValueBody*>(b)->leaveOwner(_package);
            _bodies->erase(_bodies->begin() + static_cast<long>(slot));
        }
    }
    _values.erase(at);
    return value;
}

void AttributeDictionary::dropAttribute(const AttributeDef* def) {
    const int i = def ? def->dictionaryIndex() : -1;
    if (i < 0 || static_cast<size_t>(i) >= _values.size()) return;
    const auto slot = static_cast<size_t>(i);
    dropValue(slot);
    _values.erase(_values.begin() + i);
    if (_bodies && slot < _bodies->size()) _bodies->erase(_bodies->begin() + i);
}

RWEString AttributeDictionary::createSelectFromThisDictionary() const {
    AttributeFactory* package = factory();
    AttributeDef* idDef = package ? package->idAttributeDef() : nullptr;
    if (!idDef) return RWEString();
    std::string id(_idValueText.data(), _idValueText.length());
    std::string literal = "'";
    for (const char c : id) literal += c == '\'' ? std::string("''") : std::string(1, c);
    literal += "'";
    return RWEString("FROM ") + DbToolsRepository::getTableName(*package) + " WHERE " +
           DbToolsRepository::getColumnName(*idDef) + " = " + RWEString(literal.c_str());
}

const RWDBDatabase* AttributeDictionary::getDatabase() const {
    AttributeFactory* package = factory();
    return package ? package->getDatabase(1) : nullptr;
}

void AttributeDictionary::loadGroup(const RWEString& group) {
    if (gatewaySettings().trace) std::cout << "TRACE: AttributeDictionary::loadGroup(" << group << ")" << std::endl;
    AttributeFactory* package = factory();
    if (!package) {
        std::cout << "Error: AttributeDictionary::loadGroup. Null AttributeFactory" << std::endl;
        return;
    }
    if (_idValueText.isNull() || !package->idAttributeDef()) {
        std::cout << "Error: AttributeDictionary::loadGroup. Null Id Attribute." << std::endl;
        return;
    }
    std::vector<AttributeDef*> defs;
    for (size_t i = 0; i < package->entries(); ++i) {
        AttributeDef* def = (*package)[i];
        if (!def || !def->group() || def->group()->name() != group) continue;
        if (def->type() != ATT_TYPE_VIRTUAL && !const_fetch(def)) defs.push_back(def);
    }
    if (gatewaySettings().trace) std::cout << "TRACE: groupAttributeDefs.entries()=" << defs.size() << std::endl;
    const RWDBDatabase* db = getDatabase();
    if (defs.empty() || !db || !db->isValid()) return;
    readRow(*this, *db, defs, [&](AttributeDef* def, Attribute* value) {
        if (value) loadAttribute(*def, value);
    });
}

void AttributeDictionary::loadAttribute(const RWEString& name) {
    AttributeFactory* package = factory();
    if (!package) {
        std::cout << "Error: AttributeDictionary::loadAttribute. Null AttributeFactory" << std::endl;
        return;
    }
    if (_idValueText.isNull() || !package->idAttributeDef()) {
        std::cout << "Error: AttributeDictionary::loadAttribute. Null Id Attribute." << std::endl;
        return;
    }
    AttributeDef* def = package->findAttributeDef(name);
    if (!def) {
        std::cout << "Error: AttributeDictionary::loadAttribute. Cannot find Attribute, " << name << "." << std::endl;
        return;
    }
    if (def->type() == ATT_TYPE_VIRTUAL || const_fetch(def)) return;
    const RWDBDatabase* db = getDatabase();
    if (!db || !db->isValid()) return;
    readRow(*this, *db, {def}, [&](AttributeDef* d, Attribute* value) {
        if (value) loadAttribute(*d, value);
    });
}

int AttributeDictionary::isUnchanged() {
    AttributeFactory* package = factory();
    const RWDBDatabase* db = getDatabase();
    if (!package || _idValueText.isNull() || !package->idAttributeDef() || !db || !db->isValid()) return 0;
    // The columns the object was read from: values that are not stored (relation-many,
    // NOREAD, transient) cannot differ from the row.
    std::vector<AttributeDef*> defs;
    for (size_t i = 0; i < package->entries(); ++i) {
        AttributeDef* def = (*package)[i];
        if (def && FactorySqlBuilder::isSelected(*def)) defs.push_back(def);
    }
    int same = 1;
    int column = 0;
    const bool found = readRow(*this, *db, defs, [&](AttributeDef* def, Attribute* value) {
        ++column;
        std::unique_ptr<Attribute> owned(value);
        if (!same) return;
        if (!value) {
            _status.error(Status::OK,
                          (RWEString("Attribute value at column ") + RWEString(std::to_string(column).c_str()) + " (" +
                           def->name() + ") has unexpected null value.")
                              .data(),
                          "");
            same = 0;
            return;
        }
        const Attribute* held = const_fetch(def);
        if (!held || !held->valueIsEqual(value)) same = 0;
    });
    return found ? same : 0;
}

// --- Load-action files ----------------------------------------------------------------------

int AttributeFactory::fetchSqlCommands(RWOrdered& commands, const RWEString& file) {
    RWEString text;
    if (_factoryList) {
        if (!_factoryList->readFile(file.data(), text)) return 0;
    } else {
        std::ifstream in(file.data(), std::ios::binary);
        if (!in) return 0;
        std::ostringstream all;
        all << in.rdbuf();
        text = RWEString(all.str().c_str());
    }
    parseSqlCommands(text, commands);
    return 1;
}

namespace {
int runActions(AttributeFactory& package, Repository& repository, const RWEString& file) {
    RWOrdered commands;
    if (!package.fetchSqlCommands(commands, file)) return 0;
    const int ok = repository.runPreLoadActions(commands);
    commands.clearAndDestroy();
    return ok;
}
}  // namespace

int AttributeFactory::runPreLoadActions(Repository& repository) {
    return runActions(*this, repository, _preLoadActionFile);
}

int AttributeFactory::runPostLoadActions(Repository& repository) {
    return runActions(*this, repository, _postLoadActionFile);
}
