// Printing a gateway: CvGatewayPrinter walks the schema (each package with its columns,
// indexes and relations) and then the data (each package with its objects) in gateway
// order and reports what it meets to a CvGatewayPrinterTarget, which decides what is
// written. Targets: delimited text tables (CvTablePrinterTarget), an XML data set in the
// definition document's vocabulary (CvXMLPrinterTarget) and relation statistics
// (CvGatewayReportTarget). CvRestrictedGatewayPrinter prints chosen packages only.
//
// Field texts replace the separator character by 0x7F; null values are empty fields.
// Neither printers nor targets take locks: the gateway must not change during a print.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kit/collections.h"
#include "kitext/databuffer.h"
#include "kitext/rwestring.h"

class CvColumn;
class CvGateway;
class CvGatewayPrinterTarget;
class CvObjectBody;
class CvPackage;
class CvPackageIndex;
class CvRelationColumn;
class CvXMLElement;
class DictionarySorterProvider;

// The columns to print for a package, in order; `columns` holds them in creation order.
class CvColumnSequencer {
  public:
    virtual ~CvColumnSequencer();
    virtual RWOrdered sequenceColumns(CvPackage* package, RWOrdered& columns) = 0;
};

class CvGatewayPrinter {
  public:
    // A bit set: the schema, the data, or both (3).
    enum Content : int { Schema = 1, Data = 2 };

    // The sorter provider and the column sequencer may be null; none is owned.
    CvGatewayPrinter(CvGatewayPrinterTarget& target, Content content,
                     DictionarySorterProvider* sorterProvider = nullptr,
                     CvColumnSequencer* columnSequencer = nullptr);
    virtual ~CvGatewayPrinter();

    virtual void print(CvGateway* gateway);
    virtual void printSchema(CvGateway* gateway);
    virtual void printData(CvGateway* gateway);
    virtual void printSchema(CvPackage* package);
    virtual void printData(CvPackage* package);

  protected:
    CvGatewayPrinterTarget& target() const { return target_; }

  private:
    // The package's columns in creation order, or as the sequencer orders them.
    RWOrdered columnsToPrint(CvPackage* package) const;

    Content content_;
    CvGatewayPrinterTarget& target_;
    DictionarySorterProvider* sorterProvider_;
    CvColumnSequencer* columnSequencer_;
};

// The fifteen callbacks of a walk, called in this order; all do nothing here.
class CvGatewayPrinterTarget {
  public:
    virtual ~CvGatewayPrinterTarget();
    virtual void startGateway(CvGateway*, CvGatewayPrinter::Content) {}
    virtual void startSchema(CvGateway*) {}
    virtual void startSchema(CvPackage*) {}
    virtual void printAttribute(CvColumn*) {}
    virtual void printIndex(CvPackageIndex*) {}
    virtual void printRelation(CvRelationColumn*) {}
    virtual void endSchema(CvPackage*) {}
    virtual void endSchema(CvGateway*) {}
    virtual void startData(CvGateway*) {}
    virtual void startData(CvPackage*, RWOrdered& /*columns*/) {}
    virtual void printObject(CvPackage*, CvObjectBody*) {}
    virtual void endObject(CvPackage*, CvObjectBody*) {}
    virtual void endData(CvPackage*) {}
    virtual void endData(CvGateway*) {}
    virtual void endGateway(CvGateway*) {}
};

// Per package: its name, the header (column names joined by the separator), one line per
// object and an empty line. The text accumulates over every print into the target.
class CvTablePrinterTarget : public CvGatewayPrinterTarget {
  public:
    explicit CvTablePrinterTarget(char separator);
    ~CvTablePrinterTarget() override;

    void startSchema(CvPackage* package) override;
    void printAttribute(CvColumn* column) override;
    void endSchema(CvPackage* package) override;
    void startData(CvPackage* package, RWOrdered& columns) override;
    void printObject(CvPackage* package, CvObjectBody* object) override;
    void endObject(CvPackage* package, CvObjectBody* object) override;
    void endData(CvPackage* package) override;

    // The text written so far, left in place.
    RWEString writeAsString() const;

  private:
    char separator_;
    int headerStarted_ = 0;
    RWEString header_;
    DataBuffer output_{4096};
    RWOrdered columns_;
    std::unordered_map<std::string, RWEString> headers_;
};

// The walk as a DATASET element tree: SCHEMA with a CLASS per package (DATAMEMBER, INDEX,
// RELATIONDEF) and DATA with an OBJECT per object holding its delimited line as CDATA.
class CvXMLPrinterTarget : public CvGatewayPrinterTarget {
  public:
    explicit CvXMLPrinterTarget(char separator);
    // Deletes every root element still on the stack with everything below it.
    ~CvXMLPrinterTarget() override;
    CvXMLPrinterTarget(const CvXMLPrinterTarget&) = delete;
    CvXMLPrinterTarget& operator=(const CvXMLPrinterTarget&) = delete;

    void startGateway(CvGateway* gateway, CvGatewayPrinter::Content content) override;
    void startSchema(CvGateway* gateway) override;
    void startSchema(CvPackage* package) override;
    void printAttribute(CvColumn* column) override;
    void printIndex(CvPackageIndex* index) override;
    void printRelation(CvRelationColumn* column) override;
    void endSchema(CvPackage* package) override;
    void endSchema(CvGateway* gateway) override;
    void startData(CvGateway* gateway) override;
    void startData(CvPackage* package, RWOrdered& columns) override;
    void printObject(CvPackage* package, CvObjectBody* object) override;
    void endObject(CvPackage* package, CvObjectBody* object) override;
    void endData(CvPackage* package) override;
    void endData(CvGateway* gateway) override;
    void endGateway(CvGateway* gateway) override;

    // The top element taken off the stack (the caller owns it), or null; with `wrap` a
    // new RESPONSE element holding it (an empty RESPONSE when the stack was empty).
    CvXMLElement* writeAsElement(int wrap);
    // The XML text of writeAsElement(wrap), or empty.
    RWEString writeAsString(int wrap);
    CvXMLElement* topOfStack() const;
    CvXMLElement* pop();
    void push(CvXMLElement* element);

  private:
    std::vector<CvXMLElement*> stack_;  // roots (no parent) owned with their trees
    char separator_;
    RWOrdered columns_;
    DataBuffer line_{4096};
};

// Counts while the gateway is walked: packages (schemas started), objects, relation
// cardinalities and the storage STRING values hold beyond their length; output() gives
// the statistics text. Counters accumulate over every print.
class CvGatewayReportTarget : public CvGatewayPrinterTarget {
  public:
    static constexpr int histogramSize = 30;
    CvGatewayReportTarget();
    ~CvGatewayReportTarget() override;

    void startSchema(CvPackage* package) override;
    void startData(CvPackage* package, RWOrdered& columns) override;
    void printObject(CvPackage* package, CvObjectBody* object) override;

    // The cardinality total over the number of many-relation cardinalities (0/0 without).
    double averageCardinality() const;
    RWEString output() const;

  private:
    int cardinalityTotal_ = 0;
    int relationCount_ = 0;
    int maxCardinality_ = 0;
    int objectCount_ = 0;
    int packageCount_ = 0;
    std::unique_ptr<int[]> many_;
    int one_[2] = {0, 0};
    int stringWaste_ = 0;
    RWOrdered columns_;
};

// A printer of the named packages only; the gateway's own callbacks always reach the
// target.
class CvRestrictedGatewayPrinter : public CvGatewayPrinter {
  public:
    CvRestrictedGatewayPrinter(CvGatewayPrinterTarget& target, Content content);
    void addPackage(const RWEString& name);

    void printSchema(CvGateway* gateway) override;
    void printData(CvGateway* gateway) override;
    void printSchema(CvPackage* package) override;
    void printData(CvPackage* package) override;

  private:
    std::unordered_set<std::string> names_;
};
