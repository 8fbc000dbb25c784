// HierarchyExtracterFactory: compiles one XML gateway query into a hierarchy extracter,
// one DeltaPackageQuery per requested class:
//
//   <QUERY Content="SCHEMA|DATA|BOTH" Format="...">
//     <CLASS Name="CELL" Alias="Cells">
//       <CURRENT_IDS>3|7|9</CURRENT_IDS>           ids the requester holds (delta)
//       <FILTER>NAME != "x"</FILTER>               numeric expression
//       <DATAMEMBER Name="Name">NAME</DATAMEMBER>  requested values, in order
//       <SORT Order="DESCENDING">NAME</SORT>       sort keys, in order
//     </CLASS>
//   </QUERY>
//
// FILTER, DATAMEMBER and SORT take their text from the element (XMLCU::constructString,
// option 0), or, with a non-empty Entity attribute, from fieldExpression(Entity, Field,
// Function). Without DATAMEMBERs and with automatic data members on, a class gets every
// column of its package ("Id" first, the parent relation as "Parent" second). A query
// that asks for metadata only gives every class the filter "0". The texts are compiled as
// a client's (CvExpClientTextScope): "getenv" in them reads only allow-listed names.
#pragma once

#include "kit/time.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"
#include "sysutil/doublevalue.h"

class CVConfiguration;
class CvExpStateInitializer;
class CvGateway;
class CvXMLElement;
class HierarchyExtracter;

class HierarchyExtracterFactory {
  public:
    // A null configuration takes the process's current parameter set.
    HierarchyExtracterFactory(CvGateway& gateway, int useCharAsNull, int specialMembers,
                              int autoDatamembers, RWEString separator,
                              CvExpStateInitializer* initializer, CVConfiguration* configuration);
    HierarchyExtracterFactory(const HierarchyExtracterFactory&) = delete;
    HierarchyExtracterFactory& operator=(const HierarchyExtracterFactory&) = delete;
    virtual ~HierarchyExtracterFactory();

    // Throws CvException: "FFE format not supported for Gateway Queries", "No objects of
    // class: NAME", or the expression language's text for a filter, data member or sort
    // key that does not compile.
    virtual SmartPtr<HierarchyExtracter> make(CvXMLElement& query);
    virtual SmartPtr<HierarchyExtracter> hierarchyExtracter(DataContent::Content content);
    // Hooks of derived factories; the defaults answer `text`, respectively `field`.
    virtual RWEString expression(RWEString className, RWEString text);
    virtual RWEString fieldExpression(RWEString className, RWEString entity, RWEString field,
                                      RWEString function);

    RWEString stringFromElement(CvXMLElement* element);
    RWEString getFieldExpression(RWEString className, CvXMLElement* element);
    CvGateway& gateway() const { return _gateway; }
    int useCharAsNull() const { return _useCharAsNull; }
    const RWTime& creationTime() const { return _creationTime; }

  private:
    CvGateway& _gateway;
    int _useCharAsNull;
    int _specialMembers;
    int _textOption = 0;
    int _autoDatamembers;
    RWEString _separator;
    RWTime _creationTime;
    CvExpStateInitializer* _initializer;
    CVConfiguration* _configuration;
};
