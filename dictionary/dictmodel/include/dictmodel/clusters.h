// Entity clusters: the entities of a report arranged as a tree whose leaves are the report
// entities that are no ancestor of another and whose inner clusters are their nearest common
// ancestors; result rows filled into the leaves are collated bottom-up by joining the rows of
// sibling clusters on the ancestor instance they share.
#pragma once

#include <iosfwd>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kitext/rwestring.h"

class EntityManager;
class FieldWriter;
class PREntityContext;
class PREntityInstance;
class RWEStringCollection;

// A result row; shared by handles and deleted with the last one.
class ClusterRow : public RWCollectable {
  public:
    ClusterRow() = default;
    ClusterRow(const ClusterRow&) = delete;
    ClusterRow& operator=(const ClusterRow&) = delete;
    ~ClusterRow() override;

    virtual void write(std::ostream& out) = 0;
    virtual void getFields(RWEStringCollection& out) = 0;

    PREntityInstance* instance() const { return _instance; }
    void instance(PREntityInstance* instance) { _instance = instance; }
    int references() const { return _references; }

  private:
    friend class ClusterRowHandle;
    int _references = 0;
    PREntityInstance* _instance = nullptr;
};

class ClusterRowHandle : public RWCollectable {
  public:
    explicit ClusterRowHandle(ClusterRow* row);
    ClusterRowHandle(const ClusterRowHandle& other);
    ClusterRowHandle& operator=(const ClusterRowHandle& other);
    ~ClusterRowHandle() override;

    ClusterRowHandle* clone() const { return new ClusterRowHandle(*this); }
    ClusterRow* row() const { return _row; }
    void write(std::ostream& out) { _row->write(out); }
    void getFields(RWEStringCollection& out) { _row->getFields(out); }

  private:
    void release();
    ClusterRow* _row;
};

// A row collated so far (left) joined with a row of the next child cluster (right).
class JoinedClusterRow : public ClusterRow {
  public:
    JoinedClusterRow(ClusterRowHandle left, ClusterRowHandle right);
    ~JoinedClusterRow() override;
    // Left, a tab, right.
    void write(std::ostream& out) override;
    void getFields(RWEStringCollection& out) override;

  private:
    ClusterRowHandle _left;
    ClusterRowHandle _right;
};

class PREntityCluster : public RWCollectable {
  public:
    explicit PREntityCluster(PREntityContext* root);
    PREntityCluster(const PREntityCluster&) = delete;
    PREntityCluster& operator=(const PREntityCluster&) = delete;
    // Destroys its row handles; never throws. Use release() or destroyCluster().
    ~PREntityCluster() override;

    // Deletes the cluster; a cluster still referenced is refused with CvException "Illegal
    // delete of EntityCluster for: NAME" and left as it is. Its references on its children
    // are dropped, deleting those that reach 0.
    static void destroyCluster(PREntityCluster* cluster);
    // Drops one reference; deletes the cluster at 0.
    static void release(PREntityCluster* cluster);

    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override { return compareTo(other) == 0; }
    unsigned hash() const override;

    void addReference() { ++_references; }
    int removeReference() { return --_references; }
    int references() const { return _references; }
    RWEString name() const;
    RWEString Id() const;
    PREntityContext* root() { return _root; }
    int isLeaf() const { return _children.entries() == 0; }
    int clusterEntries() const { return static_cast<int>(_children.entries()); }
    PREntityCluster* cluster(int i) const { return static_cast<PREntityCluster*>(_children.at(static_cast<size_t>(i))); }
    int rowCount() const { return static_cast<int>(_rows.entries()); }
    // Takes the handle over.
    void addRow(ClusterRowHandle* row) { _rows.insert(row); }
    const RWOrdered& rows() const { return _rows; }

    int addCluster(PREntityCluster* child);
    void removeCluster(PREntityCluster* child);
    int containsCluster(PREntityCluster* cluster) const;
    int containsClusterAsChild(PREntityCluster* cluster) const;
    PREntityContext* commonAncestor(PREntityCluster* other);
    int maxDepth() const;
    // Takes grandchildren out of the direct children (their counts stay as they were).
    void prune();

    virtual RWEString header();
    virtual int indexForField(int& index, RWEString field);
    virtual void write(std::ostream& out);
    virtual void write(std::ostream& out, FieldWriter& writer);
    virtual RWEString columnHeadings() { return RWEString(); }
    virtual void preCollateResults(EntityManager* manager);

    void copyRowsInto(RWOrdered& out);
    // On the top cluster: throws CvException "Maximum row count exceeded" past maxRows.
    void collateResults(EntityManager* manager, int& count, int maxRows);
    void doCollateResults(int& count, int maxRows);
    // The inner join of `in` with this cluster's rows on the ancestor instance of the entity.
    void crossProduct(RWOrdered& out, RWOrdered& in, RWEString entityId, int& count, int maxRows);
    void dump(std::ostream& out);

  private:
    RWOrdered _rows;
    int _references = 0;
    PREntityContext* _root;
    RWOrdered _children;
    RWOrdered _pruned;  // taken out by prune(); their references are still held
    int _collated = 0;
};

class EntityClusterFactory {
  public:
    EntityClusterFactory() = default;
    EntityClusterFactory(const EntityClusterFactory&) = delete;
    EntityClusterFactory& operator=(const EntityClusterFactory&) = delete;
    // Drops its reference on each cluster it made, deleting those that reach 0.
    virtual ~EntityClusterFactory();

    void addEntity(PREntityContext* entity);
    virtual PREntityCluster* createCluster(PREntityContext* entity);
    void createClusters();
    PREntityCluster* topCluster() const { return _top; }
    void fetchLeafClusters(RWCollection& out) const;
    void entitiesInReport(RWOrdered& out) const;
    void dumpClusters(std::ostream& out);
    const RWOrdered& clusters() const { return _clusters; }

  private:
    RWOrdered _entities;
    RWOrdered _leaves;
    RWOrdered _clusters;
    PREntityCluster* _top = nullptr;
};
