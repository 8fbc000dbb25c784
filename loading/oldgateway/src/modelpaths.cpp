// Attribute paths compiled against model packages: relation steps with optional
// bracketed filters, a leading PACKAGE(name)[filter] step standing for every object of a
// package, and the primaryObject prefix standing for the gateway's primary object.
// Following a compiled path names every package it touches, so that cached results that
// depend on the path go stale when one of them changes.
//
// A compiled path is only read afterwards: following and evaluating never change it.
#include <cstring>
#include <memory>

#include "formula/pathsteps.h"
#include "formula/traversal.h"
#include "kit/collections.h"
#include "oldgateway/appgateway.h"
#include "oldgateway/modelfactory.h"
#include "oldgateway/virtualmap.h"

using cvpath::fail;
using cvpath::record;

const char* const ModelFactory::_primaryObjectName = "primaryObject";

TraversalSpec* ModelFactory::generateSpec(const char* path, RWEString* error, RWEString* detail,
                                          int attributeOnly, int level, int depth) {
    const char* text = path ? path : "";
    if (depth == 0 && cvpath::longerThan(text, maxPathSteps)) {
        fail(error, detail, "Syntax Error",
             RWEString::format("Attribute path of more than %d steps", maxPathSteps));
        return nullptr;
    }
    if (depth == 0 && level) {
        int failed = 0;
        TraversalSpec* special = testForSpecial(_primaryObjectName, _primaryObjectName, 1, failed,
                                                text, error, detail, attributeOnly);
        if (failed) return nullptr;
        if (special) {
            special->text(text);
            return special;
        }
    }
    RWEString step;
    const char* end = cvpath::firstStep(text, step);
    if (depth == 0) {
        ModelFactory* package = nullptr;
        Filter* packageFilter = nullptr;
        const int kind = checkForPackageAndFilter(step, error, detail, package, packageFilter, level);
        std::unique_ptr<Filter> filter(packageFilter);
        if (kind == 2) return nullptr;
        if (kind == 1) {
            std::unique_ptr<TraversalSpec> spec;
            if (end) {
                spec.reset(package->generateSpec(end + 1, error, detail, attributeOnly, level, depth + 1));
                if (!spec) return nullptr;
            } else {
                spec = std::make_unique<TraversalSpec>(package, 0);
                spec->type(ATT_TYPE_RELATIONMANY);
                spec->endCollection(package);
            }
            spec->text(text);
            spec->fromCollection(1);
            spec->filter(filter.release());
            spec->isMultiple(1);
            return spec.release();
        }
    }

    RWEString name, filterText;
    if (!end && step.isNull()) {
        fail(error, detail, "Syntax Error", "Empty attribute or relation name");
        return nullptr;
    }
    if (!TraversalSpec::getNameAndFilter(step, name, filterText, error, detail)) return nullptr;
    const int position = findRelationDefIndex(name);
    std::unique_ptr<TraversalSpec> spec;
    if (end) {
        RelationDef* def = position < 0 ? nullptr : relationDef(position);
        if (!def || !def->toPackage()) {
            fail(error, detail, "Relation traversal failure",
                 "No such relation " + name + " for Package " + this->name());
            return nullptr;
        }
        std::unique_ptr<Filter> filter;
        if (!cvpath::stepFilter(*def->toPackage(), filterText, level, true, this->name(), error, detail, filter))
            return nullptr;
        spec.reset(def->toPackage()->generateSpec(end + 1, error, detail, attributeOnly, level, depth + 1));
        if (!spec) return nullptr;
        spec->addAssociationIndex(position, filter.release(), 1);
        if (def->relationType() != RelationDef::RELATION_ONE) spec->isMultiple(1);
    } else {
        RelationDef* def = attributeOnly || position < 0 ? nullptr : relationDef(position);
        if (!def || !def->toPackage())
            return AttributeFactory::generateSpec(text, error, detail, 0, 0, depth + 1);
        std::unique_ptr<Filter> filter;
        if (!cvpath::stepFilter(*def->toPackage(), filterText, level, false, this->name(), error, detail, filter))
            return nullptr;
        spec = std::make_unique<TraversalSpec>(this, 0);
        spec->endCollection(def->toPackage());
        spec->addAssociationIndex(position, filter.release(), 1);
        spec->type(ATT_TYPE_RELATION);
        if (def->relationType() != RelationDef::RELATION_ONE) {
            spec->isMultiple(1);
            spec->type(ATT_TYPE_RELATIONMANY);
        }
    }
    spec->text(text);
    if (!spec->special()) spec->startCollection(this);
    return spec.release();
}

TraversalSpec* ModelFactory::generateSpec(const RelationDef* definition) {
    for (int i = 0; i < relationDefCount(); ++i) {
        RelationDef* def = relationDef(i);
        if (!def || !definition || (def != definition && !def->isEqual(definition))) continue;
        auto* spec = new TraversalSpec(this, 0);
        spec->endCollection(def->toPackage());
        spec->addAssociationIndex(i, nullptr, 1);
        spec->text(def->name());
        spec->type(ATT_TYPE_RELATION);
        if (def->relationType() != RelationDef::RELATION_ONE) {
            spec->isMultiple(1);
            spec->type(ATT_TYPE_RELATIONMANY);
        }
        return spec;
    }
    return nullptr;
}

int ModelFactory::checkForPackageAndFilter(RWEString& step, RWEString* error, RWEString* detail,
                                           ModelFactory*& package, Filter*& filter, int level) {
    RWEString name, filterText;
    if (!TraversalSpec::getNameAndFilter(step, name, filterText, error, detail)) return 2;
    // The keyword is everything before the first "(", in any letter case.
    const size_t open = name.first('(');
    const RWEString keyword = open == RW_NPOS ? name : RWEString(name.data(), open);
    if (keyword.isNull() || RWEString(toUpper(keyword)) != "PACKAGE") return 0;
    // The package name lies between the first "(" and the last ")".
    const size_t close = name.last(')');
    if (open == RW_NPOS || close == RW_NPOS || close <= open) return 0;
    step = RWEString();
    const RWEString wanted = cvpath::stripBlanks(RWEString(name.data() + open + 1, close - open - 1));
    if (wanted.isNull() || RWEString(toUpper(wanted)) == "THIS") {
        package = this;
    } else {
        package = dynamic_cast<ModelFactory*>(findCollection(wanted.data()));
        if (!package) {
            fail(error, detail, "No Such Package", "Package \"" + wanted + "\" does not exist");
            return 2;
        }
    }
    filter = nullptr;
    if (!filterText.isNull()) {
        auto compiled = std::make_unique<Filter>(*package, filterText, nullptr, level, nullptr);
        RWEString why;
        if (!compiled->valid(why)) {
            fail(error, detail, "Invalid Filter",
                 "Invalid filter [" + filterText + "] for Package " + wanted + " (" + why + ")");
            return 2;
        }
        filter = compiled.release();
    }
    return 1;
}

TraversalSpec* ModelFactory::testForSpecial(const char* name, const char* prefix, int kind, int& failed,
                                            const char* text, RWEString* error, RWEString* detail,
                                            int attributeOnly) {
    const size_t n = std::strlen(prefix);
    if (!text || std::strncmp(text, prefix, n) != 0) return nullptr;
    const char* rest = text + n;
    const RWEString special(name);
    if (*rest != '.') {
        failed = 1;
        fail(error, detail, "Invalid use of " + special, "No attribute specified with " + special);
        return nullptr;
    }
    ++rest;
    ModelDictionary* object = getSpecialObject(kind);
    ModelFactory* package = object ? object->modelFactory() : nullptr;
    if (!package) {
        failed = 1;
        fail(error, detail, "No " + special, special + " is not set");
        return nullptr;
    }
    TraversalSpec* spec = package->generateSpec(rest, error, detail, attributeOnly, 1, 1);
    if (!spec) {
        failed = 1;
        return nullptr;
    }
    spec->special(static_cast<unsigned>(kind));
    spec->startCollection(package);
    spec->text(special);
    return spec;
}

FilterableCollection* ModelFactory::followSpec(TraversalSpec& spec, int index, RWOrdered* used,
                                               int collecting) {
    if (collecting && spec.special() && spec.startCollection()) {
        FilterableCollection* end = spec.startCollection()->followSpec(spec, 0, used, 0);
        record(used, this);
        return end;
    }
    if (index == 0 && used && spec.filter()) spec.filter()->collectionsUsed(*used);
    // A whole-package path starting at another package is followed from there.
    if (index == 0 && spec.fromCollection() && spec.startCollection() && spec.startCollection() != this) {
        record(used, this);
        return spec.startCollection()->followSpec(spec, 0, used, collecting);
    }
    const int n = spec.nAssociations();
    if (index >= n) {
        FilterableCollection* end = FilterableCollection::followSpec(spec, index, used, collecting);
        const AttributeDef* def = spec.specifiesAttr() ? attrGet(spec.attrIndex()) : nullptr;
        if (used && def && def->type() == ATT_TYPE_VIRTUAL) {
            if (const VirtualMap* map = findVirtualMap(def)) {
                std::vector<ModelFactory*> passed;
                map->factoriesUsed(passed);
                for (ModelFactory* p : passed) record(used, p);
            }
        }
        return end;
    }
    record(used, this);
    FilteredAssociation* step = spec.association(index);
    if (used && step->filter()) step->collectionsUsed(*used);
    RelationDef* def = relationDef(step->relationIndex());
    if (!def || !def->toPackage()) return nullptr;
    return def->toPackage()->followSpec(spec, index + 1, used, collecting);
}

int ModelFactory::postponeExpressionBuild(RWEString expression, int level) {
    return level >= 2 && !expression.isNull() && expression.index(_primaryObjectName) != RW_NPOS;
}

int ModelFactory::usesSpecial(const RWEString& expression, RWEString& name) {
    if (expression.index(_primaryObjectName) == RW_NPOS) return 0;
    name = _primaryObjectName;
    return 1;
}
