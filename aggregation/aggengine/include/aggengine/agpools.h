// The pooled working objects of the operator actions: value lists (one per result object
// and column of a block), value pairs (the distinct triples of count-unique), CDL failure
// records (the remembered failed accesses of silent retries) and the pools that hand them
// out in batches.
#pragma once

#include <vector>

#include "formula/value.h"
#include "kit/collectable.h"
#include "kitext/rwestring.h"

class CvAgObjectValue;
class CvColumn;
class CvObjectBody;

// The values routed to one cell: the non-null ones kept, every add counted.
class CvAgValueList : public CvValueList, public RWCollectable {
  public:
    explicit CvAgValueList(int capacity = 64);
    ~CvAgValueList() override;

    // Sets both, releases the values and numbers (the best one too) and zeroes the count of
    // adds and the running sum.
    void init(CvObjectBody* object, CvColumn* column);
    // Counts the call; keeps the value only when it is present and not null (answering 1).
    int add(CvValue value) override;
    // Counts the call; adds the double of a present, non-null value to the running sum
    // (in call order) without keeping the value.
    void addToSum(const CvValue& value) {
        ++added_;
        if (value.isNull()) return;
        sum_ += value.getDouble();
        ++summed_;
    }
    // The same for a number read without a value body (a plain INT or DOUBLE cell).
    void addNumberToSum(double number) {
        ++added_;
        sum_ += number;
        ++summed_;
    }
    // Counts the call only (a null value, or a count that keeps no values).
    void count() { ++added_; }
    // Counts the call and keeps a number read without a value body, in call order; every
    // number of one list is of the same kind (Int or Double: the type of its cell).
    void addNumber(CvScalar::Kind kind, double number) {
        ++added_;
        numberKind_ = kind;
        numbers_.push_back(number);
    }
    // Counts the call and keeps only the best INT number so far (the greatest with `max`,
    // else the least): over integers the best of the kept numbers, compared with the cell
    // once, is what comparing the cell with each of them in turn gives.
    void addBestInt(int number, bool max) {
        ++added_;
        numberKind_ = CvScalar::Int;
        if (!hasBest_ || (max ? number > best_ : number < best_)) best_ = number;
        hasBest_ = true;
    }
    bool hasBest() const { return hasBest_; }
    int best() const { return best_; }
    const std::vector<double>& numbers() const { return numbers_; }
    CvScalar::Kind numberKind() const { return numberKind_; }
    double sum() const { return sum_; }
    int summed() const { return summed_; }
    // Sets the object only; the values and the count stay.
    void setObject(CvObjectBody* object) { object_ = object; }
    int numAdded() const { return added_; }
    CvObjectBody* object() const { return object_; }
    CvColumn* column() const { return column_; }

    // By the result object's address.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

  private:
    CvObjectBody* object_ = nullptr;
    CvColumn* column_ = nullptr;
    int added_ = 0;
    double sum_ = 0.0;
    int summed_ = 0;
    std::vector<double> numbers_;
    CvScalar::Kind numberKind_ = CvScalar::Null;
    bool hasBest_ = false;
    int best_ = 0;
};

// (column, group value, value): one distinct triple of count-unique. Holds one reference
// on each value.
class CvAgValuePair : public RWCollectable {
  public:
    CvAgValuePair() = default;
    CvAgValuePair(CvColumn* column, CvValue& first, CvValue& second);
    ~CvAgValuePair() override;

    // Column address (unsigned order), then the group values, then the values.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;
    static int sortFunction(const RWCollectable* a, const RWCollectable* b);

    CvColumn* column = nullptr;
    CvValue first;
    CvValue second;
};

// Objects handed out since the last freeUsedObjects are on `used`; the rest wait on
// `free`, the most recently freed last. A batch is made whenever `free` runs dry. The pool
// owns every object on both lists.
template <class T>
class CvAgBatchPool {
  public:
    explicit CvAgBatchPool(int batch) : batch_(batch) {
        free_.reserve(batch > 0 ? static_cast<size_t>(batch) : 0);
        used_.reserve(free_.capacity());
    }
    CvAgBatchPool(const CvAgBatchPool&) = delete;
    CvAgBatchPool& operator=(const CvAgBatchPool&) = delete;
    virtual ~CvAgBatchPool() {
        for (T* o : free_) delete o;
        for (T* o : used_) delete o;
    }

    // Null only when the batch is not positive.
    T* getObject() {
        if (free_.empty() && batch_ > 0) {
            used_.reserve(used_.size() + static_cast<size_t>(batch_));
            free_.reserve(free_.size() + static_cast<size_t>(batch_));
            for (int i = 0; i < batch_; ++i) free_.push_back(make());
            created_ += batch_;
        }
        if (free_.empty()) {
            used_.push_back(nullptr);
            return nullptr;
        }
        T* o = free_.back();
        free_.pop_back();
        used_.push_back(o);
        return o;
    }
    // Resets every object handed out and makes them all available again.
    void freeUsedObjects() {
        free_.reserve(free_.size() + used_.size());
        for (T* o : used_) {
            if (!o) continue;
            reset(*o);
            free_.push_back(o);
        }
        used_.clear();
    }
    size_t freeCount() const { return free_.size(); }
    size_t usedCount() const { return used_.size(); }
    int created() const { return created_; }
    int batch() const { return batch_; }

  protected:
    virtual T* make() = 0;
    virtual void reset(T& object) = 0;

  private:
    int batch_;
    int created_ = 0;
    std::vector<T*> free_;
    std::vector<T*> used_;
};

class CvAgObjectValueManager : public CvAgBatchPool<CvAgObjectValue> {
  public:
    explicit CvAgObjectValueManager(int batch);
    ~CvAgObjectValueManager() override;

  protected:
    CvAgObjectValue* make() override;
    // No object, no value, no column; the key text stays until the next init.
    void reset(CvAgObjectValue& object) override;
};

class CvAgValueListManager : public CvAgBatchPool<CvAgValueList> {
  public:
    explicit CvAgValueListManager(int batch);
    ~CvAgValueListManager() override;

  protected:
    CvAgValueList* make() override;
    void reset(CvAgValueList& list) override;
};

// A mobile's last failed access, found by the mobile's text.
class CvAgCDLFailure : public RWCollectable {
  public:
    CvAgCDLFailure() = default;
    ~CvAgCDLFailure() override;

    void init(const RWEString& mobile) { mobile_ = mobile; }
    void init(const RWEString& mobile, const RWEString& dialedDigits, const RWEString& accessTime,
              const RWEString& group);

    const RWEString& mobile() const { return mobile_; }
    const RWEString& dialedDigits() const { return dialedDigits_; }
    const RWEString& accessTime() const { return accessTime_; }
    const RWEString& group() const { return group_; }

    // Bytes of the mobile over the shorter length, a prefix first.
    int compareTo(const RWCollectable* other) const override;
    bool isEqual(const RWCollectable* other) const override;
    unsigned hash() const override;

  private:
    RWEString mobile_;
    RWEString dialedDigits_;
    RWEString accessTime_;
    RWEString group_;
};

// A free list of failure records, refilled by a batch when it runs dry.
class CvAgCDLFailureManager {
  public:
    explicit CvAgCDLFailureManager(int batch);
    CvAgCDLFailureManager(const CvAgCDLFailureManager&) = delete;
    CvAgCDLFailureManager& operator=(const CvAgCDLFailureManager&) = delete;
    ~CvAgCDLFailureManager();

    // The caller's until freed; null only when the batch is not positive.
    CvAgCDLFailure* getObject();
    void freeObject(CvAgCDLFailure* record);
    size_t freeCount() const { return free_.size(); }

  private:
    int batch_;
    std::vector<CvAgCDLFailure*> free_;
};
