#include "gwmodel/xmlupdater.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <set>

#include "conversions.h"
#include "gwmodel/attributes.h"
#include "gwmodel/indexes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwmodel/updaters.h"
#include "kit/leadingnumber.h"
#include "kit/time.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "paramsets/parameternotify.h"
#include "tracelog/trace.h"

int XMLGatewayUpdater::TRACEFLAG = 0;
const char* const XMLGatewayUpdater::modifiedClass = "Modified_DataSet_Objects";
const char* const XMLGatewayUpdater::deletedClass = "Deleted_DataSet_Objects";

namespace {

IntParameterNotify ipm(XMLGatewayUpdater::TRACEFLAG, "Trace.All", "Trace.GatewayLoad",
                       "Trace.GatewayUpdate");

const char idSeparator = '\x7F';

// Identifiers joined by 0x7F, up to the first empty piece.
template <class Each>
void eachIdentifier(const RWEString& ids, Each each) {
    Tokenizer pieces(ids, 0);
    for (;;) {
        const RWEString piece = pieces.next(idSeparator);
        if (piece.isNull()) break;
        each(piece);
    }
}

// Kit seconds from a text of digits only: false for any other text; `seconds` 0 when the
// value is out of the kit time's range.
bool digitsOnly(const RWEString& text, uint32_t& seconds) {
    uint64_t value = 0;
    for (size_t i = 0; i < text.length(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        if (value <= UINT32_MAX) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    seconds = value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
    return true;
}

void setTimeText(CvDataSegment& segment, int row, const RWEString& text) {
    uint32_t seconds = 0;
    // Leading blanks and tabs are skipped, as before any number of the message.
    size_t start = 0;
    while (start < text.length() && (text[start] == ' ' || text[start] == '\t')) ++start;
    if (start < text.length() && digitsOnly(text(start, text.length() - start), seconds)) {
        if (seconds)
            segment.setTime(row, RWTime(static_cast<unsigned long>(seconds)));
        else
            segment.setNull(row);
        return;
    }
    const GetDate date(text.data(), "%Y/%m/%d %H:%M:%S");
    if (date.isValid())
        segment.setTime(row, date.time());
    else
        segment.setNull(row);
}

void insertOnce(RWTValSortedVector<RWEString>& names, const RWEString& name) {
    if (!names.contains(name)) names.insert(name);
}

void addOnce(std::vector<CvPackage*>& packages, CvPackage* package) {
    if (package && std::find(packages.begin(), packages.end(), package) == packages.end())
        packages.push_back(package);
}

}  // namespace

XMLGatewayUpdater::XMLGatewayUpdater(CvGatewayHandler handler, const CvXMLElement& message,
                                     bool append)
    : handler_(handler),
      append_(append),
      factories_(&handler_.gateway()),
      message_(message),
      objectsByClass_(message, "DATA.OBJECT", "Class") {
    message_.getNamedElements(classes_, "SCHEMA.CLASS");
    extractSeparator();
    extractModifiedObjects();
    extractDeletedObjects();
}

XMLGatewayUpdater::~XMLGatewayUpdater() = default;

bool XMLGatewayUpdater::operator==(const XMLGatewayUpdater& other) const {
    return this == &other;
}

CvPackage* XMLGatewayUpdater::factory(const RWEString& name) {
    return factories_[&name];
}

void XMLGatewayUpdater::extractSeparator() {
    const RWEString separator = message_.getAttribute("Separator");
    if (!separator.isNull()) separator_ = separator[0];
}

void XMLGatewayUpdater::extractModifiedObjects() {
    extractModDelete(modifiedClass, modifiedObjects_);
}

void XMLGatewayUpdater::extractDeletedObjects() {
    extractModDelete(deletedClass, deletedObjects_);
}

void XMLGatewayUpdater::extractModDelete(const RWCString& pseudoClass,
                                         std::map<RWEString, RWEString>& into) {
    const RWOrdered lines = objectsByClass_.elements(RWEString(pseudoClass));
    for (size_t i = 0; i < lines.entries(); ++i) {
        Tokenizer fields(static_cast<CvXMLElement*>(lines[i])->getCharacterDataString(), 0);
        const RWEString package = fields.next(separator_);
        const RWEString ids = fields.next(separator_);
        if (package.isNull() || ids.isNull()) continue;
        auto [entry, fresh] = into.emplace(package, ids);
        if (!fresh) {
            entry->second.append(&idSeparator, 1);
            entry->second.append(ids.data(), ids.length());
        }
    }
}

void XMLGatewayUpdater::packagesAffected(RWTValSortedVector<RWEString>& names, int withRelated) {
    for (unsigned i = 0; i < objectsByClass_.stringValueCount(); ++i) {
        const RWEString name(objectsByClass_.stringValue(i));
        if (name != modifiedClass && name != deletedClass) insertOnce(names, name);
    }
    for (const auto& entry : deletedObjects_) insertOnce(names, entry.first);
    if (!withRelated) return;
    const std::vector<RWEString> direct(names.begin(), names.end());
    for (const RWEString& name : direct) {
        CvPackage* package = factory(name);
        for (int i = 0; i < package->nRelations(); ++i)
            if (CvPackage* to = package->relationColumn(i)->toPackage())
                insertOnce(names, to->name());
    }
}

void XMLGatewayUpdater::packagesAffected(RWTPtrOrderedVector<CvPackage>& packages,
                                         int withRelated) {
    RWTValSortedVector<RWEString> names;
    packagesAffected(names, withRelated);
    for (const RWEString& name : names) {
        CvPackage* package = factory(name);
        bool present = false;
        for (size_t i = 0; i < packages.entries() && !present; ++i)
            present = packages[i] == package;
        if (!present) packages.append(package);
    }
}

void XMLGatewayUpdater::execute() {
    changed_.clear();
    try {
        processDeletions();
        for (size_t i = 0; i < classes_.entries(); ++i) {
            auto* element = static_cast<CvXMLElement*>(classes_[i]);
            const RWEString name = element->getAttribute("Name");
            if (name == modifiedClass || name == deletedClass) continue;
            processClass(*element);
            addOnce(changed_, factory(name));
        }
    } catch (...) {
        // The packages updated so far stay updated: their indexes and relations must
        // follow them. The first failure is the one reported.
        try {
            rebuildChanged();
        } catch (...) {
        }
        throw;
    }
    rebuildChanged();
}

void XMLGatewayUpdater::rebuildChanged() {
    if (changed_.empty()) return;
    // A package whose index cannot be built (a null or repeated key) does not stop the
    // rest: the first failure is reported at the end.
    std::exception_ptr failure;
    for (CvPackage* package : changed_) {
        try {
            package->buildIndexes();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    // Relation cells around a changed package still point at the objects it replaced.
    std::vector<CvPackage*> around = changed_;
    for (CvPackage* package : changed_) {
        for (int i = 0; i < package->nRelations(); ++i)
            addOnce(around, package->relationColumn(i)->toPackage());
        for (CvPackage* referrer : package->referringPackages()) addOnce(around, referrer);
    }
    for (CvPackage* package : around) package->clearRelations();
    // Clearing a column clears its mirror too, possibly in a package outside `around`.
    CvGateway& g = gateway();
    for (int i = 0; i < g.nPackages(); ++i) {
        try {
            if (g.package(i)->hasUnbuiltRelations()) g.package(i)->buildRelations();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void XMLGatewayUpdater::processDeletions() {
    const char* const function = "XMLGatewayUpdater::processDeletions()";
    for (const auto& [name, ids] : deletedObjects_) {
        CvPackage* package = factory(name);
        if (append_) continue;
        CvPackageIndex* unique = package->getUniqueIndex();
        if (!unique)
            throw CvException("package update not supported - no unique index found for: " +
                              package->name());
        eachIdentifier(ids, [&](const RWEString& id) {
            SmartPtr<CvKey> key;
            try {
                key = unique->makeKeyFromString(id);
            } catch (const CvException& e) {
                // This identifier alone is refused; the message goes on.
                CvTraceStatic::output(function, ("Deletion identifier refused for package " +
                                                 package->name() + ": " + id + " (" + e.why() + ")")
                                                    .data());
                return;
            }
            if (!unique->find(key.get()) && TRACEFLAG)
                CvTraceStatic::output(function, ("Deletion for nonexistent object: " + id).data());
        });
    }
}

void XMLGatewayUpdater::processClass(CvXMLElement& classElement) {
    CvPackage* package = factory(classElement.getAttribute("Name"));
    CvPackageIndex* unique = package->getUniqueIndex();
    if (!unique)
        throw CvException("package update not supported - no unique index found for: " +
                          package->name());

    bool hasId = false;
    CvColumn* parentColumn = nullptr;
    std::vector<CvColumn*> fields;
    int at = 0;
    while (CvXMLElement* child = classElement.getElement(at)) {
        const RWEString& tag = child->getNodeName();
        if (tag == "ID") {
            hasId = true;
        } else if (tag == "PARENT") {
            parentColumn = package->parentRelation();
        } else if (tag == "DATAMEMBER") {
            const RWEString attribute = child->getAttribute("Name");
            CvColumn* column = package->column(attribute);
            if (!column)
                throw CvException("Package " + package->name() + " has no attribute named " +
                                  attribute);
            fields.push_back(column);
        }
    }

    const RWEString keyName = unique->columns().empty() ? RWEString() : unique->columns()[0]->name();
    int keyPosition = -1;
    for (size_t i = 0; i < fields.size() && keyPosition < 0; ++i)
        if (fields[i]->name() == keyName) keyPosition = static_cast<int>(i);
    if (!hasId && keyPosition < 0) throw CvException("Cannot process XML data without Id data");

    std::set<RWEString> modified;
    const auto entry = modifiedObjects_.find(package->name());
    if (entry != modifiedObjects_.end())
        eachIdentifier(entry->second, [&](const RWEString& id) { modified.insert(id); });

    // A new object may be a reused one: the cells no field sets are emptied.
    std::vector<CvColumn*> unset;
    for (CvColumn* column : package->columnsByName())
        if (column->dataHolder() && column != parentColumn &&
            std::find(fields.begin(), fields.end(), column) == fields.end())
            unset.push_back(column);

    const RWOrdered lines = objectsByClass_.elements(package->name());
    CvObjectList created(static_cast<unsigned>(lines.entries()));
    std::vector<RWEString> values(fields.size());
    for (size_t l = 0; l < lines.entries(); ++l) {
        auto* line = static_cast<CvXMLElement*>(lines[l]);
        Tokenizer tokens(line->getCharacterDataString(), 0);
        for (RWEString& value : values) value = tokens.next(separator_);
        const RWEString id = hasId ? line->getAttribute("Id") : values[static_cast<size_t>(keyPosition)];

        // Taken from the free list, so replaced objects are used again.
        CvObjectBody* object = package->createObject();
        created.append(object);
        const CvRowRef row = object->rowRef();
        for (CvColumn* column : unset) column->segment(row.segment)->setNull(row.row);
        if (!modified.empty() && modified.count(id)) copyDictionary(*package, id, *object);
        if (hasId && parentColumn) setAttribute(*object, *parentColumn, line->getAttribute("Parent"));
        for (size_t i = 0; i < fields.size(); ++i) setAttribute(*object, *fields[i], values[i]);
    }
    try {
        if (append_)
            CvAppendUpdater().update(*package, created);
        else
            CvReplaceUpdater().update(*package, created);
    } catch (...) {
        package->freeObjects(created);
        throw;
    }
    package->setLoadTime(nullptr);
}

void XMLGatewayUpdater::copyDictionary(CvPackage&, const RWEString&, CvObjectBody&) {}

void XMLGatewayUpdater::setAttribute(CvObjectBody& object, CvColumn& column,
                                     const RWEString& text) {
    const CvRowRef row = object.rowRef();
    CvDataSegment& segment = *column.segment(row.segment);
    if (text.isNull()) {
        segment.setNull(row.row);
        return;
    }
    switch (column.attributeType()) {
        case INT:
            segment.setInt(row.row, rwLeadingInt(text.data()));
            break;
        case FLOAT:
        case DOUBLE:
            segment.setDouble(row.row, gwmodel::leadingDouble(text.data()));
            break;
        case TIME:
            setTimeText(segment, row.row, text);
            break;
        case STRING:
            segment.setString(row.row, text);
            break;
        default:
            segment.setNull(row.row);
            break;
    }
}
