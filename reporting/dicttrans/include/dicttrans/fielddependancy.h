// The dependencies between calculated fields of a dictionary: for every field seen, the
// calculated fields its expression uses directly (without entering their expansions), and
// the table cvd_dict_field_depend that holds them in two halves, system fields (is_udc 0)
// and user-defined counters (is_udc 1), each replaced as a whole in one transaction.
//
// Trace: CV_TRACE_DEPEND plus the larger of "Trace.All" and "Trace.FieldDepend" for the
// manager; CV_TRACE_FIELDDEPEND for the visitor.
#pragma once

#include <iosfwd>

#include "formula/expnode.h"
#include "kit/collectable.h"
#include "kitext/ordered.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"
#include "kitext/smartptr.h"

class CvXMLElement;
class DbConnectionDef;
class PRAttribute;
class PRCalculationAttribute;
class PRContext;
class RWCollection;
class XMLBulkQuery;

// One known field (the text is its field id) and the field ids its expression uses.
class FieldDependancy : public RWCollectableString {
  public:
    FieldDependancy(const RWEString& fieldId, int isUDC);
    FieldDependancy(const FieldDependancy&) = delete;
    FieldDependancy& operator=(const FieldDependancy&) = delete;
    ~FieldDependancy() override;

    unsigned binaryStoreSize() const override;

    RWEString fieldId() const { return RWEString(data()); }
    int isUDC() const { return _isUDC; }
    // Adds the id unless it is there already; kept in ascending text order.
    void addChildField(const RWEString& child);
    // Appends the children (still owned here); answers out's number of entries.
    int getFields(RWCollection& out) const;

  private:
    RWESortedVector _children{4};
    int _isUDC;
};

class FieldDependancyManager {
  public:
    FieldDependancyManager();
    FieldDependancyManager(const FieldDependancyManager&) = delete;
    FieldDependancyManager& operator=(const FieldDependancyManager&) = delete;
    virtual ~FieldDependancyManager();

    // Rebuilds the set from the fields of the context's entity contexts that have a shadow.
    void update(PRContext* context);
    // Replaces the half `udc` (0 or non-zero) of the table in one transaction. A database
    // failure inside it is written ("Update failed: ") and rolled back; it returns normally.
    void updateDB(const DbConnectionDef& db, int udc);
    // Registers the field and, for a calculation, what it uses; false when a used field
    // was not found.
    bool processField(PRAttribute* field, int isUDC);
    void addField(PRAttribute* field, int isUDC);
    void addDependancy(const PRAttribute& from, const PRAttribute& to);
    void addDependancy(const RWEString& from, const RWEString& to);
    // The existing entry, unchanged; else a new one with the flag.
    FieldDependancy* create(const RWEString& fieldId, int isUDC);
    FieldDependancy* find(const RWEString& fieldId) const;
    void removeField(const RWEString& fieldId);
    void clearAll();
    void clearUDCs();
    // Appends the entries (still owned here); answers out's number of entries.
    int getDependancies(RWCollection& out) const;
    // Walks the calculation without registering it; true when it has nothing to walk.
    bool traverse(PRCalculationAttribute* calc);
    static RWEString attrAsString(const PRAttribute& field);
    void dump(std::ostream& out) const;
    void clearOldDBDepends(XMLBulkQuery& query, int udc);
    SmartPtr<CvXMLElement> buildDBInsert(int udc) const;

    int traceLevel() const;

  private:
    // The entries sorted by field id as text.
    RWOrdered sortedEntries() const;

    RWEResizeHashTable _dependancies{101, 2};
    int _configuredLevel = 0;
};

// Reports each reference to another calculated field of one calculation to the manager.
class FieldDependancyVisitor : public CvExpVisitor {
  public:
    FieldDependancyVisitor(PRCalculationAttribute& calc, FieldDependancyManager& manager);
    ~FieldDependancyVisitor() override;

    void visiting(CvExpNode* node) override;
    // 0: the reference itself is visited, not the calculation it expands to.
    int descendPdcExpression(CvExpNode* node) override;

    bool ok() const { return _ok; }

  private:
    PRCalculationAttribute& _calc;
    FieldDependancyManager& _manager;
    bool _ok = true;
};
