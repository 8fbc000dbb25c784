// What the value and historical report definitions share beyond their base.
#pragma once

#include "alarmcore/alarmdef.h"
#include "alarmcore/threshold.h"
#include "domtree/xmlelement.h"
#include "gwmodel/gateway.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"

namespace alarmreports {

// Walks each root threshold of the alarm definition with the visitor.
inline void walkThresholds(CvSaDef* alarmDef, CvSaThresholdVisitor& visitor) {
    if (!alarmDef) return;
    RWOrdered roots;
    alarmDef->getThresholds(roots);
    for (size_t i = 0; i < roots.entries(); ++i)
        static_cast<CvSaThreshold*>(roots.at(i))->traverse(visitor);
}

// A GATEWAY query with the class "ElementAndTime" filtered to the entity's instances.
inline CvXMLElement* elementAndTimeClass(CvXMLElement* query, const RWEString& entityName) {
    CvXMLElement* cls = query->appendElement("CLASS");
    cls->setAttribute("Name", "ElementAndTime", 0);
    cls->appendElement("FILTER")->appendText("count(" + entityName + ") > 0");
    return cls;
}

inline void textMember(CvXMLElement* cls, const RWEString& name, const RWEString& text) {
    CvXMLElement* member = cls->appendElement("DATAMEMBER");
    member->setAttribute("Name", name, 0);
    member->appendText(text);
}

// Renames the package `from` of the answer; CvException with `missing` when absent.
inline void renamePackage(CvGateway* gateway, const RWEString& from, const RWEString& to,
                          const RWEString& missing) {
    CvPackage* package = gateway ? gateway->findPackage(from) : nullptr;
    if (!package) throw CvException(missing);
    package->name(to);
}

}  // namespace alarmreports
