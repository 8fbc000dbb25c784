// XMLGatewayUpdater: applies one XML update message to the packages of a handler's gateway.
//
// The message (normally a DATASET element; its name is not checked):
//   root Separator="|"            first character separates fields (TAB when absent)
//   SCHEMA / CLASS Name="P"       a package to load; ID, PARENT and DATAMEMBER Name="a"
//                                 children (DATAMEMBERs give the field order)
//   DATA / OBJECT Class="P"       one object line (CDATA); Id and Parent attributes
//   OBJECT Class="Modified_DataSet_Objects" / "Deleted_DataSet_Objects"
//                                 fields: package name, identifiers joined by 0x7F
// With append off, a declared class's lines become its package's whole contents (no lines:
// the package is emptied); with append on they are added. Deletions are only looked up.
// After execute the changed packages' indexes are built and the relations of the changed
// packages, of those they lead to and of those leading into them are rebuilt.
//
// The message must outlive the updater. Call order: construct, packagesAffected (any
// number of times), execute, destroy.
#pragma once

#include <map>
#include <vector>

#include "domtree/xmlelement.h"
#include "gwmodel/gateway.h"
#include "gwmodel/handler.h"
#include "kit/collections.h"
#include "kit/tcollections.h"
#include "kitext/rwestring.h"

class CvColumn;
class CvObjectBody;
class CvPackage;

class XMLGatewayUpdater {
  public:
    XMLGatewayUpdater(CvGatewayHandler handler, const CvXMLElement& message, bool append);
    XMLGatewayUpdater(const XMLGatewayUpdater&) = delete;
    XMLGatewayUpdater& operator=(const XMLGatewayUpdater&) = delete;
    virtual ~XMLGatewayUpdater();

    // True only for this very object.
    virtual bool operator==(const XMLGatewayUpdater& other) const;
    virtual void execute();
    // The packages of the object lines and deletions, in byte order, each once; with
    // `withRelated` also the targets of their relation columns (one level).
    virtual void packagesAffected(RWTValSortedVector<RWEString>& names, int withRelated);
    // The same packages appended in name order, each once.
    virtual void packagesAffected(RWTPtrOrderedVector<CvPackage>& packages, int withRelated);
    virtual void processDeletions();
    virtual void processClass(CvXMLElement& classElement);
    // The hook through which a subclass copies data of the object it replaces.
    virtual void copyDictionary(CvPackage& package, const RWEString& id, CvObjectBody& object);
    // Empty text: null. INT: the leading integer; FLOAT, DOUBLE: the leading number;
    // STRING: the text; TIME: kit seconds for digits only, else "%Y/%m/%d %H:%M:%S" in local
    // time, else null; any other type: null.
    virtual void setAttribute(CvObjectBody& object, CvColumn& column, const RWEString& text);

    CvGateway& gateway() const { return handler_.gateway(); }
    // "Gateway does not contain package called N" when there is none.
    CvPackage* factory(const RWEString& name);
    char separator() const { return separator_; }

    // Bound to the parameters "Trace.All", "Trace.GatewayLoad" and "Trace.GatewayUpdate".
    static int TRACEFLAG;

  protected:
    void extractSeparator();
    void extractModifiedObjects();
    void extractDeletedObjects();
    void extractModDelete(const RWCString& pseudoClass, std::map<RWEString, RWEString>& into);
    // Builds the indexes of the changed packages, then clears and rebuilds their relations
    // and those of the packages around them.
    void rebuildChanged();

    static const char* const modifiedClass;
    static const char* const deletedClass;

  private:
    CvGatewayHandler handler_;
    bool append_;
    FactoryLookup factories_;
    const CvXMLElement& message_;
    char separator_ = '\t';
    RWOrdered classes_;  // CvXMLElement, not owned
    CvXMLElementsByAttr objectsByClass_;
    std::map<RWEString, RWEString> modifiedObjects_;
    std::map<RWEString, RWEString> deletedObjects_;
    std::vector<CvPackage*> changed_;  // in order of change, each once
};
