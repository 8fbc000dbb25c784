// A package written out: template text, XML schema and repository description, dumps;
// and the package's database.
#include <fstream>
#include <iostream>

#include "dbext/dbdescriptors.h"
#include "domtree/xmlelement.h"
#include "oldgateway/attributefactory.h"

const char* const AttributeFactory::_passwordMask = "********";

namespace {
std::string blanks(int n) {
    return std::string(n > 0 ? static_cast<size_t>(n) : 0, ' ');
}
bool composite(AttributeDefType t) {
    return t == ATT_TYPE_GROUP || t == ATT_TYPE_AGGREGATE;
}
}  // namespace

void AttributeFactory::xmlSchema(CvXMLElement* parent) {
    if (!parent) return;
    for (size_t i = 0; i < entries(); ++i) {
        const AttributeDef* def = (*this)[i];
        CvXMLElement* member = parent->appendElement("DATAMEMBER");
        member->setAttribute("Name", def->name(), 0);
        const AttrType type = def->getAttrType();
        member->setAttribute("Type", type == AttrType::RELATION ? RWEString("STRING") : Attr::toString(type), 0);
    }
}

void AttributeFactory::xmlRepository(CvXMLElement* element, int membersOnly) {
    if (!element) return;
    const int kind = format();
    for (size_t i = 0; i < entries(); ++i) {
        const AttributeDef* def = (*this)[i];
        if (def->noReadApplies()) continue;
        CvXMLElement* member = element->appendElement("DATAMEMBER");
        member->setAttribute("Name", def->name(), 0);
        if (kind == REPOSITORY_DATABASE)
            member->setAttribute("Alias",
                                 def->aliasStringApplies() ? def->aliasString()
                                                           : def->table() + "." + def->column(),
                                 0);
    }
    if (membersOnly) return;
    if (kind != REPOSITORY_ASCII) {
        if (!_condition.isNull()) element->setAttribute("Condition", _condition, 0);
        const DatabaseDescriptor* d =
            _databaseDescriptors ? getDatabaseDescriptor(*_databaseDescriptors, 0) : nullptr;
        if (d) {
            element->setAttribute("SID", d->databaseName, 0);
            element->setAttribute("User", d->userName, 0);
            // The password stays in the descriptors file: readers look it up by SID and user.
            element->setAttribute("Password", _passwordMask, 0);
        }
    } else {
        element->setAttribute("File", _dataFileName.isNull() ? name() : _dataFileName, 0);
    }
}

void AttributeFactory::writeTemplateDefinitions(std::ostream& out, int indent) {
    for (size_t i = 0; i < entries(); ++i)
        if (AttributeFactory* group = (*this)[i]->group(); group && group != this)
            group->writeTemplateDefinitions(out, indent);
    if (_templateWritten) return;
    writeOnePackage(out, indent);
    _templateWritten = 1;
}

int AttributeFactory::writeTemplateDefinitions(const char* file, int indent) {
    std::ofstream out(file ? file : "", std::ios::out | std::ios::trunc);
    if (!out) return 1;
    writeTemplateDefinitions(out, indent);
    return 0;
}

void AttributeFactory::writeOnePackage(std::ostream& out, int indent) {
    const std::string p = blanks(indent);
    const std::string m = blanks(indent + 2);
    writeAggregateDefinitions(*_packageDef, out, indent);
    out << p;
    if (_factoryType == ATTRIBUTE_FACTORY_PACKAGE)
        out << "PACKAGE " << name();
    else if (_factoryType == ATTRIBUTE_FACTORY_GROUP)
        out << "GROUP " << name();
    else
        out << "UNKNOWN " << name();
    if (_packageDef->databaseNameApplies()) out << " DATABASE " << _packageDef->databaseName();
    out << "\n" << p << "{\n";
    RWEString lastGroup;
    for (size_t i = 0; i < entries(); ++i) {
        const AttributeDef* def = (*this)[i];
        const AttributeFactory* g = def->group();
        if (!g) {
            out << m << def->attributeDefAsString() << "\n";
            continue;
        }
        bool included = false;
        for (const AttributeFactory* in : _includedGroups) included = included || in->name() == g->name();
        if (included && g->name() != lastGroup) {
            out << m << "GROUP" << AttributeDef::_separator << g->name() << "\n";
            lastGroup = g->name();
        }
    }
    out << p << "}\n";
    if (format() == REPOSITORY_DATABASE) {
        if (!_condition.isNull()) out << "CONDITION\n\"" << _condition << "\"\n";
        if (!_replayCondition.isNull()) out << "\nREPLAY_CONDITION\n\"" << _replayCondition << "\"\n";
    }
    out << "\n";
}

void AttributeFactory::writeAggregateDefinitions(AttributeDef& def, std::ostream& out, int indent) {
    const std::string p = blanks(indent);
    for (int i = 0; i < static_cast<int>(def.entries()); ++i) {
        AttributeDef* entry = def[i];
        if (!entry || !composite(entry->type())) continue;
        RWEString header("GROUP ");
        AttributeDef::addNameToString(header, entry->name());
        out << p << header << "\n" << p << "{\n";
        entry->writeTemplateDefinitions(out, indent + 2);
        out << p << "}\n";
        writeAggregateDefinitions(*entry, out, indent);
    }
}

void AttributeFactory::dump(std::ostream& out, int indent, int all) const {
    out << blanks(indent)
        << " ********** ALL PACKAGES ASSOCIATED WITH THE FOLLOWING DEFINITION FOLLOW **********\n";
    _packageDef->dprint(indent, out, 1);
    for (const AttributeDictionary* o : _objects) {
        out << " ------------------------------------------ \n";
        o->dump(out, indent, all);
    }
}

void AttributeFactory::dprint(std::ostream& out) const {
    _packageDef->dprint(2, out, 1);
}

const RWDBDatabase* AttributeFactory::getDatabase(int verbose) const {
    const RWEString dbName = databaseName();
    DatabaseDescriptor* d = _databaseDescriptors ? _databaseDescriptors->find(dbName) : nullptr;
    if (!d) {
        if (verbose)
            std::cout << "Error: AttributeDictionary::getDatabase()\n"
                      << "       Cannot find databaseDescriptor for database, " << dbName << ".\n";
        return nullptr;
    }
    const RWDBDatabase* db = d->database();
    if (!db && verbose) std::cout << "Error: AttributeDictionary::getDatabase()\n       Null Database.\n";
    return db;
}

void AttributeFactory::setDictionaryWritability() {
    _writable = 0;
    if (!getDatabase(0) || entries() == 0) return;
    const RWEString table = (*this)[0]->table();
    for (size_t i = 0; i < entries(); ++i) {
        const AttributeDef* def = (*this)[i];
        if (def->table() != table || def->aliasStringApplies()) return;
    }
    _writable = 1;
}
