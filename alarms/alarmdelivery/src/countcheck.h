// The filter of a plain hysteresis threshold, "count(cValues[TimeOffset < R && (field_F op V)])
// >= C", read straight from the columns: an instance's related current objects are gathered
// once, and each such threshold counts over the gathered set; so is its message's list of
// the window's values. Whatever the plain reading cannot give exactly as the compiled filter
// or message would (a null offset, a value that is not a plain number, more related objects
// than it keeps) is left to the compiled expressions.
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
    CvSaRelatedValues(CvRelationColumn* relation, CvPackage* current, CvColumn* offsets, bool offsetsInPlace)
        : _relation(relation), _current(current), _offsets(offsets), _offsetsInPlace(offsetsInPlace) {}

    // Forgets the instance gathered last.
    void reset() { _instance = nullptr; }
    // Gathers the instance's objects unless they are those gathered last (objects of one
    // gateway); false when they cannot be read plainly.
    bool gather(const CvObjectBody& instance);
    CvPackage* current() const { return _current; }
    size_t entries() const { return _n; }
    CvObjectBody* object(size_t i) const { return _objects[i]; }
    double offset(size_t i) const { return _offset[i]; }

  private:
    CvRelationColumn* _relation;
    CvPackage* _current;
    CvColumn* _offsets;
    bool _offsetsInPlace;
    const CvObjectBody* _instance = nullptr;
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
    // The check of a root threshold whose whole filter text is `filterSpec` and message text
    // `messageSpec`; null when the threshold is not of the plain form.
    static std::unique_ptr<CvSaCountCheck> of(const CvSaThreshold& threshold, const RWEString& filterSpec,
                                              const RWEString& messageSpec, CvSaRelatedValues* related);

    // 1 when the threshold holds on the instance, 0 when not, -1 when the compiled filter
    // has to decide.
    int holds(const CvObjectBody& instance) const;
    // The value of the threshold's message on the instance; false when the compiled message
    // has to give it.
    bool message(const CvObjectBody& instance, RWEString& out) const;
    const CvSaThreshold* threshold() const { return _threshold; }

  private:
    enum Order { Less, LessOrEqual, Greater, GreaterOrEqual };
    CvSaCountCheck(const CvSaThreshold* threshold, CvSaRelatedValues* related, CvColumn* field, bool fieldInPlace,
                   double window, Order order, double limit, int count)
        : _threshold(threshold), _related(related), _field(field), _fieldInPlace(fieldInPlace), _window(window),
          _order(order), _limit(limit), _count(count) {}

    const CvSaThreshold* _threshold;
    CvSaRelatedValues* _related;
    CvColumn* _field;
    bool _fieldInPlace;
    double _window;
    Order _order;
    double _limit;
    int _count;
    // The message's text before and after its list of values, when it has that plain form.
    bool _plainMessage = false;
    RWEString _before, _after;
};
