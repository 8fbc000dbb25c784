// CvAgPackage: the result package of an aggregation task: one object per result key, made
// on first use with its Key and TSTAMP cells set. CvAgObjectValue: a pooled entry (object
// or key, column, value) with which the operators collect and sort values.
#pragma once

#include <memory>

#include "formula/literals.h"
#include "formula/value.h"
#include "gwmodel/package.h"
#include "kit/collectable.h"
#include "kit/time.h"
#include "kitext/resizehash.h"
#include "kitext/rwestring.h"

class CvAgPackage : public CvPackage {
  public:
    // The entry of one key; its text is the key (hashed and compared case-sensitively). It
    // holds no reference of its own on the object: the package's object list does.
    class MapEntry : public RWCollectableString {
      public:
        MapEntry(const RWEString& key, CvObjectBody* object)
            : RWCollectableString(key), object_(object) {}
        ~MapEntry() override;
        CvObjectBody* object() const { return object_; }

      private:
        CvObjectBody* object_;
    };

    CvAgPackage(const RWEString& name, CvPackageManager* manager, RWTime& time);
    CvAgPackage(const CvAgPackage&) = delete;
    CvAgPackage& operator=(const CvAgPackage&) = delete;
    ~CvAgPackage() override;

    CvValuePool* createPool() override;
    // A column named exactly "Key" becomes the key column, exactly "TSTAMP" the time stamp.
    CvColumn* addAttributeColumn(const RWEString& name, AttributeType type) override;
    // The entry of the key, made with its object when the key is new; never null. Needs the
    // key and time-stamp columns.
    MapEntry* findObject(const RWEString& key);

    CvColumn* keyColumn() const { return keyColumn_; }
    CvColumn* timeStampColumn() const { return timeStampColumn_; }
    const RWTime& time() const { return timeValue_->value(); }

  private:
    std::unique_ptr<CvExpTimeAttr> timeValue_;
    RWEResizeHashTable keyMap_;
    CvColumn* keyColumn_ = nullptr;
    CvColumn* timeStampColumn_ = nullptr;
};

class CvAgObjectValue : public RWCollectable {
  public:
    CvAgObjectValue() = default;
    CvAgObjectValue(const CvAgObjectValue&) = delete;
    CvAgObjectValue& operator=(const CvAgObjectValue&) = delete;
    ~CvAgObjectValue() override;

    // Object and value; the column is cleared, the key left as it was.
    void init(CvObjectBody* object, CvValue& value);
    // Object, column and value; the key left as it was.
    void init(CvObjectBody* object, CvColumn* column, CvValue& value);
    // Column, key and value; the object is cleared.
    void init(CvColumn* column, RWEString& key, CvValue& value);

    CvObjectBody* object() const { return object_; }
    const CvValue& value() const { return value_; }
    const RWEString& key() const { return key_; }
    CvColumn* column() const { return column_; }

    // Key bytes first (a prefix sorts first), then column identity.
    int compareTo(const RWCollectable* other) const override;
    static int sortFunction(const RWCollectable* a, const RWCollectable* b);

  private:
    void setValue(CvValue& value);

    CvObjectBody* object_ = nullptr;
    CvValue value_;
    RWEString key_;
    CvColumn* column_ = nullptr;
};
