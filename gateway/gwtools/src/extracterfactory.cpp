#include "gwtools/extracterfactory.h"

#include <vector>

#include "domtree/xmlelement.h"
#include "formula/expression.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"
#include "gwtools/hierarchyextracter.h"
#include "gwtools/packagequery.h"
#include "gwtools/xmlhierarchyextracter.h"
#include "kitext/exception.h"
#include "paramsets/configmanager.h"
#include "paramsets/xmlcu.h"

namespace {

RWEString attribute(const CvXMLElement& element, const char* name) {
    const CvXMLAttr* a = element.getAttributeNode(name);
    return a ? a->value() : RWEString();
}

// The columns of a package that can be data members: its attribute columns in creation
// order, then its parent relation.
std::vector<CvColumn*> memberColumns(CvPackage& package) {
    RWOrdered columns;
    package.getColumns(columns);
    std::vector<CvColumn*> out;
    for (RWCollectable* c : columns) out.push_back(static_cast<CvColumn*>(c));
    if (CvRelationColumn* parent = package.parentRelation()) out.push_back(parent);
    return out;
}

}  // namespace

HierarchyExtracterFactory::HierarchyExtracterFactory(CvGateway& gateway, int useCharAsNull,
                                                     int specialMembers, int autoDatamembers,
                                                     RWEString separator,
                                                     CvExpStateInitializer* initializer,
                                                     CVConfiguration* configuration)
    : _gateway(gateway),
      _useCharAsNull(useCharAsNull),
      _specialMembers(specialMembers),
      _autoDatamembers(autoDatamembers),
      _separator(separator),
      _creationTime(RWTime::now()),
      _initializer(initializer),
      _configuration(configuration ? configuration : GlobalCurrentConfig) {}

HierarchyExtracterFactory::~HierarchyExtracterFactory() = default;

SmartPtr<HierarchyExtracter> HierarchyExtracterFactory::hierarchyExtracter(
    DataContent::Content content) {
    return SmartPtr<HierarchyExtracter>(
        new XMLHierarchyExtracter(content, _specialMembers != 0, _initializer));
}

RWEString HierarchyExtracterFactory::expression(RWEString, RWEString text) {
    return text;
}

RWEString HierarchyExtracterFactory::fieldExpression(RWEString, RWEString, RWEString field,
                                                     RWEString) {
    return field;
}

RWEString HierarchyExtracterFactory::stringFromElement(CvXMLElement* element) {
    if (!element || !attribute(*element, "Entity").isNull()) return RWEString();
    return XMLCU::constructString(*element, _configuration, _textOption);
}

RWEString HierarchyExtracterFactory::getFieldExpression(RWEString className,
                                                        CvXMLElement* element) {
    if (!element) return RWEString();
    return fieldExpression(className, attribute(*element, "Entity"), attribute(*element, "Field"),
                           attribute(*element, "Function"));
}

SmartPtr<HierarchyExtracter> HierarchyExtracterFactory::make(CvXMLElement& query) {
    // The query's texts are a client's: "getenv" in them reads the allow-list only.
    const CvExpClientTextScope clientText;
    const DataContent::Content content =
        DataContent::contentFromString(attribute(query, "Content"));
    if (attribute(query, "Format") == "FFE")
        throw CvException("FFE format not supported for Gateway Queries");
    SmartPtr<HierarchyExtracter> extracter = hierarchyExtracter(content);
    if (!_separator.isNull()) extracter->dataSeparator(_separator.data()[0]);

    int index = 0;
    while (CvXMLElement* cls = query.getElement(index, "CLASS")) {
        const RWEString className = attribute(*cls, "Name");
        const RWEString alias = attribute(*cls, "Alias");
        auto* package = dynamic_cast<CvPackage*>(_gateway.findCollection(className.data()));
        if (!package) throw CvException("No objects of class: " + className);
        auto* q = new DeltaPackageQuery(*package, alias);
        extracter->addPackageQuery(q);

        if (CvXMLElement* ids = cls->getNamedElement("CURRENT_IDS"))
            if (const CvXMLCharacterData* data = ids->getCharacterData()) q->idList(data->getData());
        RWTime loaded = _creationTime;
        q->lastLoadTime(loaded);

        if (!(content & DataContent::DATA)) {
            q->setFilter("0");
        } else if (CvXMLElement* filter = cls->getNamedElement("FILTER")) {
            const RWEString text = stringFromElement(filter);
            if (!text.isNull()) {
                q->setFilter(expression(className, text));
            } else {
                const RWEString field = getFieldExpression(className, filter);
                if (!field.isNull()) q->setFilter(field);
            }
        }

        bool anyMember = false;
        int i = 0;
        while (CvXMLElement* member = cls->getElement(i, "DATAMEMBER")) {
            anyMember = true;
            const RWEString name = attribute(*member, "Name");
            const RWEString text = stringFromElement(member);
            if (!text.isNull()) {
                q->addExpression(expression(className, text), name, -1);
            } else {
                const RWEString field = getFieldExpression(className, member);
                if (!field.isNull()) q->addExpression(field, name, -1);
            }
        }
        if (!anyMember && _autoDatamembers) {
            CvRelationColumn* parent = package->parentRelation();
            for (CvColumn* column : memberColumns(*package)) {
                const RWEString name = column->name();
                if (column == parent)
                    q->addExpression(name, "Parent", 1);
                else if (name == "Id")
                    q->addExpression("Id", "Id", 0);
                else
                    q->addExpression(name, name, -1);
            }
        }

        i = 0;
        while (CvXMLElement* sort = cls->getElement(i, "SORT")) {
            const RWEString order = attribute(*sort, "Order");
            const int ascending = toUpper(order) == "DESCENDING" ? 0 : 1;
            const RWEString text = stringFromElement(sort);
            if (!text.isNull()) {
                q->addSortExpression(expression(className, stringFromElement(sort)), ascending);
            } else {
                const RWEString field = getFieldExpression(className, sort);
                if (!field.isNull()) q->addSortExpression(field, ascending);
            }
        }
    }
    return extracter;
}
