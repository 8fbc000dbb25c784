// Attribute paths over packages: compiling a path text into a TraversalSpec, walking a
// compiled path for the collections it touches, and applying it to every object.
//
// A path is compiled once and then only read: following it never changes it, so one
// compiled expression may be evaluated by several threads at once.
#include <cstring>
#include <memory>

#include "formula/pathsteps.h"
#include "formula/traversal.h"
#include "gwmodel/package.h"
#include "gwmodel/packagemanager.h"
#include "gwmodel/relations.h"
#include "kit/collections.h"
#include "kitext/incrementer.h"

namespace {

using cvpath::fail;
using cvpath::record;

const char* const primaryObjectName = "primaryObject";

RWEString upper(const RWEString& text) {
    return RWEString(toUpper(text));
}

}  // namespace

TraversalSpec* CvPackage::generateSpec(const char* path, RWEString* title, RWEString* message,
                                       int attributeOnly, int extended, int depth) {
    const char* text = path ? path : "";
    if (!*text) {
        fail(title, message, "Syntax Error", "Empty attribute or relation name");
        return nullptr;
    }
    if (depth == 0 && cvpath::longerThan(text, maxPathSteps)) {
        fail(title, message, "Syntax Error",
             RWEString::format("Attribute path of more than %d steps", maxPathSteps));
        return nullptr;
    }
    if (depth == 0 && extended) {
        int failed = 0;
        TraversalSpec* special = testForSpecial(primaryObjectName, primaryObjectName, 1, failed,
                                                text, title, message, attributeOnly);
        if (failed) return nullptr;
        if (special) return special;
    }
    RWEString step;
    const char* end = cvpath::firstStep(text, step);
    if (depth == 0) {
        CvPackage* selected = nullptr;
        Filter* startFilter = nullptr;
        const int kind =
            checkForPackageAndFilter(step, title, message, selected, startFilter, extended);
        std::unique_ptr<Filter> filter(startFilter);
        if (kind == 2) return nullptr;
        if (kind == 1) {
            std::unique_ptr<TraversalSpec> spec;
            if (!end) {
                spec = std::make_unique<TraversalSpec>(selected, 0);
                spec->type(RELATION_MANY);
                spec->endCollection(selected);
            } else {
                spec.reset(selected->generateSpec(end + 1, title, message, attributeOnly, extended, 1));
                if (!spec) return nullptr;
            }
            spec->text(text);
            spec->fromCollection(1);
            spec->filter(filter.release());
            spec->isMultiple(1);
            return spec.release();
        }
    }

    std::unique_ptr<TraversalSpec> spec;
    if (!end) {
        RWEString name, filterText;
        if (!TraversalSpec::getNameAndFilter(step, name, filterText, title, message)) return nullptr;
        const size_t index = attributeOnly ? RW_NPOS : findRelationDefIndex(name);
        if (index == RW_NPOS) return generateAttributeSpec(text, title, message, 0, 0, 0);
        CvRelationColumn* relation = relationColumn(static_cast<int>(index));
        CvPackage* target = relation->toPackage();
        std::unique_ptr<Filter> filter;
        if (!cvpath::stepFilter(*target, filterText, extended, false, name_, title, message, filter))
            return nullptr;
        spec = std::make_unique<TraversalSpec>(this, 0);
        spec->endCollection(target);
        spec->addAssociationIndex(static_cast<int>(index), filter.release(), 1);
        spec->type(RELATION_ONE);
        if (!relation->isSingle()) {
            spec->isMultiple(1);
            spec->type(RELATION_MANY);
        }
    } else {
        RWEString name, filterText;
        if (!TraversalSpec::getNameAndFilter(step, name, filterText, title, message)) return nullptr;
        const size_t index = findRelationDefIndex(name);
        if (index == RW_NPOS) {
            fail(title, message, "Relation traversal failure",
                 "No such relation " + name + " for Package " + name_);
            return nullptr;
        }
        CvRelationColumn* relation = relationColumn(static_cast<int>(index));
        CvPackage* target = relation->toPackage();
        std::unique_ptr<Filter> filter;
        if (!cvpath::stepFilter(*target, filterText, extended, true, name_, title, message, filter))
            return nullptr;
        spec.reset(target->generateSpec(end + 1, title, message, attributeOnly, extended, depth + 1));
        if (!spec) return nullptr;
        spec->addAssociationIndex(static_cast<int>(index), filter.release(), 1);
        if (!relation->isSingle()) spec->isMultiple(1);
    }
    spec->text(text);
    if (!spec->special()) spec->startCollection(this);
    return spec.release();
}

TraversalSpec* CvPackage::generateAttributeSpec(const char* text, RWEString* title,
                                                RWEString* message, int, int, int) {
    const int index = attrIndex(text);
    if (index == -1) {
        fail(title, message, "Attribute Spec Invalid",
             RWEString(text ? text : "") + " is not a valid attribute of " + name_);
        return nullptr;
    }
    auto* spec = new TraversalSpec(this, 0);
    spec->specifyAttr(text, index);
    spec->text(text);
    spec->endCollection(this);
    const AttributeType type = columnsByName()[static_cast<size_t>(index)]->attributeType();
    spec->type(type);
    spec->numeric(CvValue::isNumericType(type));
    return spec;
}

int CvPackage::checkForPackageAndFilter(const RWEString& step, RWEString* title,
                                        RWEString* message, CvPackage*& package, Filter*& filter,
                                        int extended) {
    RWEString name, filterText;
    if (!TraversalSpec::getNameAndFilter(step, name, filterText, title, message)) return 2;
    // The keyword is everything before the first "(", in any case.
    const size_t open = name.first('(');
    if (open == 0 || open == RW_NPOS) return 0;
    if (upper(RWEString(name.data(), open)) != "PACKAGE") return 0;
    // The name lies between the first "(" and the last ")".
    const size_t close = name.last(')');
    if (close == RW_NPOS || close < open + 1) return 0;
    const RWEString wanted = cvpath::stripBlanks(RWEString(name.data() + open + 1, close - open - 1));
    if (wanted.isNull() || upper(wanted) == "THIS") {
        package = this;
    } else {
        package = dynamic_cast<CvPackage*>(findCollection(wanted.data()));
        if (!package) {
            fail(title, message, "No Such Package", "Package \"" + wanted + "\" does not exist");
            return 2;
        }
    }
    filter = nullptr;
    if (!filterText.isNull()) {
        auto compiled = std::make_unique<Filter>(*package, filterText, nullptr, extended, nullptr);
        // Our parser keeps a tree for a text whose names do not resolve: any invalid
        // filter is refused, so that a selector never keeps a filter that passes nothing.
        if (!compiled->isValid()) {
            fail(title, message, "Invalid Filter",
                 "Invalid filter [" + filterText + "] for Package " + wanted + " (" +
                     compiled->errormessage() + ")");
            return 2;
        }
        filter = compiled.release();
    }
    return 1;
}

TraversalSpec* CvPackage::testForSpecial(const char* specialName, const char* prefix, int code,
                                         int& failed, const char* text, RWEString* title,
                                         RWEString* message, int attributeOnly) {
    if (!packageManager()) return nullptr;
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return nullptr;
    const char* rest = text + n;
    const RWEString special(specialName);
    if (*rest != '.') {
        failed = 1;
        fail(title, message, "Invalid use of " + special, "No attribute specified with " + special);
        return nullptr;
    }
    ++rest;
    CvFilterableBody* object =
        code == 1 ? packageManager()->primaryObject() : packageManager()->selectedObject();
    if (!object) {
        failed = 1;
        fail(title, message, "No " + special, special + " is not set");
        return nullptr;
    }
    FilterableCollection* collection = object->collection();
    TraversalSpec* spec =
        collection ? collection->generateSpec(rest, title, message, attributeOnly, 1, 1) : nullptr;
    if (!spec) {
        failed = 1;
        return nullptr;
    }
    spec->special(static_cast<unsigned>(code));
    spec->startCollection(collection);
    spec->text(special);
    return spec;
}

FilterableCollection* CvPackage::followSpec(TraversalSpec& spec, int step, RWOrdered* used,
                                            int followSpecial) {
    if (followSpecial && spec.special() && spec.startCollection()) {
        FilterableCollection* end = spec.startCollection()->followSpec(spec, 0, used, 0);
        record(used, this);
        return end;
    }
    if (step == 0 && spec.filter() && used) spec.filter()->collectionsUsed(*used);
    // A path that starts at another package is followed from there; that package is its
    // own start, so it follows the steps itself.
    if (step == 0 && spec.fromCollection() && spec.startCollection() &&
        spec.startCollection() != this) {
        record(used, this);
        return spec.startCollection()->followSpec(spec, 0, used, followSpecial);
    }
    const int n = spec.nAssociations();
    if (step >= n) {
        if (step > n) return nullptr;
        record(used, this);
        return this;
    }
    record(used, this);
    FilteredAssociation* association = spec.association(step);
    if (association->filter() && used) association->collectionsUsed(*used);
    CvRelationColumn* relation = relationColumn(association->relationIndex());
    if (!relation || !relation->toPackage()) return nullptr;
    return relation->toPackage()->followSpec(spec, step + 1, used, followSpecial);
}

int CvPackage::getAttrs(TraversalSpec& spec, CvValueCollection& values, Filter* filter) {
    for (CvObjectBody* object : objects().objects()) {
        if (filter && filter->apply(Filterable(object)) != 1) continue;
        object->specAttrsGet(spec, values, 0, 0);
    }
    return values.entries();
}

int CvPackage::getFilterables(TraversalSpec& spec, RWEUniqueInsertor& into, Filter* filter) {
    const bool steps = spec.nAssociations() > 0;
    for (CvObjectBody* object : objects().objects()) {
        if (filter && filter->apply(Filterable(object)) != 1) continue;
        if (steps)
            object->filterablesGet(spec, into, 0, 0);
        else
            into.insertunique(object);
    }
    return static_cast<int>(into.entries());
}
