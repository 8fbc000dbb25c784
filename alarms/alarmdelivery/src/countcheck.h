// The filter of a plain hysteresis threshold, "count(cValues[TimeOffset < R && (field_F op V)])
// >= C", read straight from the columns: an instance's related current objects are gathered
// once, and each such threshold counts over the gathered set. Whatever the plain reading
// cannot decide exactly as the compiled filter would (a null, a value that is not a plain
// number, more related objects than it keeps) is left to the compiled filter.
#pragma once

#include <cstddef>
#include <memory>

#include "kitext/rwestring.h"

class CvColumn;
class CvObjectBody;
class CvPackage;
class CvRelationColumn;
class CvSaThreshold;

// The related current objects of one instance with their time offsets.
class CvSaRelatedValues {
  public:
    static constexpr size_t kept = 16;
    CvSaRelatedValues(CvRelationColumn* relation, CvPackage* current, CvColumn* offsets)
        : _relation(relation), _current(current), _offsets(offsets) {}

    // Forgets the instance gathered last.
    void reset() { _gathered = false; }
    // Gathers the instance's objects unless done since the last reset; false when they
    // cannot be read plainly.
    bool gather(const CvObjectBody& instance);
    CvPackage* current() const { return _current; }
    size_t entries() const { return _n; }
    CvObjectBody* object(size_t i) const { return _objects[i]; }
    double offset(size_t i) const { return _offset[i]; }

  private:
    CvRelationColumn* _relation;
    CvPackage* _current;
    CvColumn* _offsets;
    bool _gathered = false;
    bool _plain = false;
    size_t _n = 0;
    CvObjectBody* _objects[kept] = {};
    double _offset[kept] = {};
};

class CvSaCountCheck {
  public:
    // The related values of the "Instance" package's objects that the checks count over
    // (shared by the checks of one task); null when the packages are not of the plain form.
    static std::unique_ptr<CvSaRelatedValues> relatedValues(CvPackage* instances);
    // The check of a root threshold whose whole filter text is `filterSpec`; null when the
    // threshold is not of the plain form.
    static std::unique_ptr<CvSaCountCheck> of(const CvSaThreshold& threshold, const RWEString& filterSpec,
                                              CvSaRelatedValues* related);

    // 1 when the threshold holds on the instance, 0 when not, -1 when the compiled filter
    // has to decide.
    int holds(const CvObjectBody& instance) const;

  private:
    enum Order { Less, LessOrEqual, Greater, GreaterOrEqual };
    CvSaCountCheck(CvSaRelatedValues* related, CvColumn* field, double window, Order order, double limit, int count)
        : _related(related), _field(field), _window(window), _order(order), _limit(limit), _count(count) {}

    CvSaRelatedValues* _related;
    CvColumn* _field;
    double _window;
    Order _order;
    double _limit;
    int _count;
};
