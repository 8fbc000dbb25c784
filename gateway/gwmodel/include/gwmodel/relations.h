// Relations between packages. A declaration (CvRelationSpec) becomes a forward column of
// type RELATION_ONE in the declaring package whose cells point at the remote object with
// the same key in the remote index, and, with a reverse name, a mirror column in the
// remote package listing the referring objects (RELATION_MANY, or RELATION_ONE for a
// one-to-one relation). Cells hold no references on their objects.
#pragma once

#include <memory>
#include <vector>

#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/segments.h"

class CvPackage;
class CvPackageIndex;
class LogUser;

class CvRelationSpec : public CvAttributeSpec {
  public:
    CvRelationSpec(const RWEString& name, const RWEString& remotePackage,
                   const RWEString& remoteIndex, const RWEString& reverseName, int parent,
                   int oneToOne);
    // A name already present throws.
    void addColumnName(const RWEString& name);
    const std::vector<RWEString>& columnNames() const { return columns_; }
    int columnEntries() const { return static_cast<int>(columns_.size()); }
    const RWEString& columnName(int i) const { return columns_[static_cast<size_t>(i)]; }
    const RWEString& remotePackageName() const { return remotePackage_; }
    const RWEString& remoteIndexName() const { return remoteIndex_; }
    const RWEString& reverseName() const { return reverse_; }
    int parentRelation() const { return parent_; }
    int oneToOne() const { return oneToOne_; }
    // The parent flag when the coupling text holds "parent", one-to-one for "symmetric",
    // both without regard to case.
    static void couplingFlags(const RWEString& coupling, int& parent, int& oneToOne);

  private:
    RWEString remotePackage_;
    RWEString remoteIndex_;
    RWEString reverse_;
    int parent_;
    int oneToOne_;
    std::vector<RWEString> columns_;
};

// The objects of a many-cell: eight inline, the rest in an overflow vector.
class CvRelationMany : public CvRelation {
  public:
    static constexpr int inlineSlots = 8;
    CvRelationMany() = default;
    CvRelationMany(const CvRelationMany&) = delete;
    CvRelationMany& operator=(const CvRelationMany&) = delete;
    void add(CvObjectBody* object);
    int relations() override { return count_; }
    // A position outside 0 .. relations()-1 throws CvException.
    CvObjectBody* relation(int i) override;
    void clear();

  private:
    int count_ = 0;
    CvObjectBody* slots_[inlineSlots] = {};
    std::unique_ptr<std::vector<CvObjectBody*>> overflow_;
};

class CvRelationOneSegment : public CvDataSegment {
  public:
    explicit CvRelationOneSegment(int rows);
    ~CvRelationOneSegment() override;
    void initialize() override;
    CvRelation* relationValue(int row) const override;
    void setNull(int row) override;
    void setRelation(int row, CvRelation* relation);
    // Relations are built, never read: the cell becomes null and nothing is consumed.
    void read(int row, CvTokenizer& fields) override;
    int rawCompare(int row, CvDataSegment* other, int otherRow) override;

  private:
    std::unique_ptr<CvRelation*[]> cells_;
};

class CvRelationManySegment : public CvDataSegment {
  public:
    explicit CvRelationManySegment(int rows);
    ~CvRelationManySegment() override;
    void initialize() override;
    CvRelation* relationValue(int row) const override;
    void setNull(int row) override;
    void addRelation(int row, CvObjectBody* object);
    void read(int row, CvTokenizer& fields) override;
    int rawCompare(int row, CvDataSegment* other, int otherRow) override;

  private:
    std::unique_ptr<CvRelationMany[]> cells_;
};

class CvRelationOneData : public CvSegmentHead {
  public:
    explicit CvRelationOneData(CvSegmentMaster* master) : CvSegmentHead(master) {}
    CvDataSegment* newSegment(int rows) override { return new CvRelationOneSegment(rows); }
};

class CvRelationManyData : public CvSegmentHead {
  public:
    explicit CvRelationManyData(CvSegmentMaster* master) : CvSegmentHead(master) {}
    CvDataSegment* newSegment(int rows) override { return new CvRelationManySegment(rows); }
};

class CvRelationColumn : public CvColumn {
  public:
    // Type RELATION_ONE or RELATION_MANY; any other throws.
    CvRelationColumn(CvPackage* from, CvSegmentMaster* master, const RWEString& name,
                     AttributeType type, CvPackage* remote, CvPackageIndex* remoteIndex,
                     const CvRelationSpec& spec, int mirror);
    ~CvRelationColumn() override;

    CvPackage* fromPackage() const { return package(); }
    CvPackage* toPackage() const { return remote_; }
    CvPackageIndex* toPackageIndex() const { return remoteIndex_; }
    const CvRelationSpec& relationSpec() const { return spec_; }
    int isMirror() const { return mirror_; }
    int built() const { return built_; }
    int isSingle() const { return attributeType() == RELATION_ONE; }
    int isParent() const { return spec_.parentRelation(); }
    CvRelationColumn* mirror() const;
    RWEString description() const;
    LogUser* logUser() const;

    int cardinality(CvRowRef row) override;
    CvObjectBody* object(CvRowRef row, int i) override;

    // Does not clear first: a rebuild follows clear() of this column and its mirror.
    virtual void build();
    virtual void buildOne();
    // Many-columns are only filled as mirrors: nothing to do.
    virtual void buildMany() {}
    void clear();

    void buildOne_SingleColumn(CvColumn* key, CvRelationColumn* mirror);
    void buildOne_DualInt(CvColumn* first, CvColumn* second, CvRelationColumn* mirror);
    void buildOne_Generic(const std::vector<CvColumn*>& columns, CvRelationColumn* mirror);
    void internalSetRelation(CvObjectBody* object, CvObjectBody* target, CvRelationColumn* mirror);

  private:
    void setBuilt(int built) { built_ = built; }
    CvRelation* cell(CvRowRef row) const;

    int mirror_;
    CvPackage* remote_;
    CvPackageIndex* remoteIndex_;
    CvRelationSpec spec_;
    int built_ = 0;
};
