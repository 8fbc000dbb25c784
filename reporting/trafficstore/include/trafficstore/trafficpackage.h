// The packages of a report's traffic gateway. Every package is a CvTrafficPackage; on the
// package named exactly "Matrix" every index is a CvTrafficIndex keyed by time-stamp ids,
// and every relation column into "Matrix" is a CvTrafficMatrixRelation, which links each
// row to the "Matrix" row of its time-stamp id. All of them ask the manager (not owned; it
// must outlive the gateway) for time-stamp ids through MatrixGatewayManager only.
//
// Trace switch CVG_INDEX_TRACE (any value, read when the library loads): index builds and
// their failures.
#pragma once

#include "gwmodel/gateway.h"
#include "gwmodel/indexes.h"
#include "gwmodel/package.h"
#include "gwmodel/relations.h"

class MatrixGatewayManager;

class CvTrafficPackage : public CvPackage {
  public:
    CvTrafficPackage(const RWEString& name, CvPackageManager* manager, LogUser* log,
                     MatrixGatewayManager* traffic);
    ~CvTrafficPackage() override;

    // On "Matrix": a CvTrafficIndex (constraint and method unused); a name used already
    // throws. Elsewhere the plain package's index.
    CvPackageIndex* addIndex(const RWEString& name, const RWEString& constraint,
                             const RWEString& method) override;
    // Into "Matrix": a CvTrafficMatrixRelation; elsewhere the plain column.
    CvRelationColumn* createRelationColumn(const RWEString& name, AttributeType type,
                                           CvPackage* remote, CvPackageIndex* remoteIndex,
                                           const CvRelationSpec& spec, int mirror) override;
    MatrixGatewayManager* trafficManager() const { return _traffic; }
    // Two rows with one key of a unique index: the instance of the rows (the index's first
    // key column) leaves the package with every row it has, and the log user's error log
    // (else the trace output) names it; the report goes on with the other instances.
    void removeDuplicate(const RWEString& indexName, CvObjectBody* object,
                         const RWEString& keyText) override;

  private:
    MatrixGatewayManager* _traffic;
};

// Makes every package of a gateway a CvTrafficPackage with the gateway as its manager.
class CvTrafficPackageFactory : public CvPackageFactory {
  public:
    CvTrafficPackageFactory(MatrixGatewayManager* traffic, LogUser* log = nullptr);
    ~CvTrafficPackageFactory() override;
    CvPackage* create(const RWEString& name, CvGateway* gateway) override;

  private:
    MatrixGatewayManager* _traffic;
};

// A unique sorted index of one INT key field, keyed by the time-stamp id the manager gives
// for each row's value.
class CvTrafficIndex : public CvSortedIndex {
  public:
    CvTrafficIndex(CvPackage* package, const RWEString& name, MatrixGatewayManager* traffic);
    ~CvTrafficIndex() override;

    // Reserves room for every key, appends them unsorted, sorts once and purges
    // duplicates. Keys appended before a failure stay until the next build.
    int build(CvObjectList& objects) override;
    // A row whose time-stamp id another row has: the package drops the row, and the
    // drop is reported (the log user's error log, else the trace output) with the index's
    // full name.
    void duplicate(CvKey* key) override;

  private:
    [[noreturn]] void fail(const RWEString& message) const;

    MatrixGatewayManager* _traffic;
};

class CvTrafficMatrixRelation : public CvRelationColumn {
  public:
    CvTrafficMatrixRelation(CvPackage* from, CvSegmentMaster* master, const RWEString& name,
                            AttributeType type, CvPackage* remote, CvPackageIndex* remoteIndex,
                            const CvRelationSpec& spec, int mirror,
                            MatrixGatewayManager* traffic);
    ~CvTrafficMatrixRelation() override;

    // Each row of this package to the remote row of the same time-stamp id (null when
    // none), filling the mirror.
    void buildOne() override;

  private:
    MatrixGatewayManager* _traffic;
};
