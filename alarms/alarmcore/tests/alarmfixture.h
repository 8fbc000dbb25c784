// Shared by the threshold tests: rows as the definition loader reads them, and the fixture
// model of the values the alarm generator compiles its texts over (instances with their
// current values by time offset and their historical statistics).
#pragma once

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "alarmcore/threshold.h"
#include "fixture/fixturemodel.h"
#include "formula/expression.h"
#include "formula/traversal.h"
#include "formula/value.h"
#include "kitext/stringcollection.h"

namespace alarmtest {

inline RWEStringCollection row(std::initializer_list<const char*> items) {
    RWEStringCollection r;
    for (const char* item : items) r.insert(item);
    return r;
}

struct Leaf {
    int field = 17;
    const char* name = "Calls";
    const char* op = ">";
    int aggregator = 1;
    const char* value = "90";
    int count = 2;
    int range = 3;
    int parentOperator = 0;
    const char* severity = "";
};

// A leaf of task 5 read from its threshold row.
inline CvSaThreshold* leaf(const Leaf& l) {
    const std::string field = std::to_string(l.field), agg = std::to_string(l.aggregator),
                      count = std::to_string(l.count), range = std::to_string(l.range),
                      parent = std::to_string(l.parentOperator);
    return new CvSaThreshold(row({"5", field.c_str(), l.name, "3", "Cell", l.op, agg.c_str(),
                                  l.value, l.severity, "", count.c_str(), range.c_str(),
                                  parent.c_str()}));
}

// Instance i1 has the current values 95, 80, 91 of field 17 at offsets 0 to 2 and the
// historical mean 60 and standard deviation 10.
inline const char* const kModel = R"(
collection Current
attribute TimeOffset INT
attribute field_17 DOUBLE
attribute field_23 DOUBLE
object c0 TimeOffset=0 field_17=95 field_23=10
object c1 TimeOffset=1 field_17=80 field_23=70
object c2 TimeOffset=2 field_17=91 field_23=20
object d0 TimeOffset=0 field_17=80 field_23=60
object e0 TimeOffset=0 field_17=95 field_23=60
object f0 TimeOffset=0 field_17=80 field_23=1
collection Historical
attribute mean_17 DOUBLE
attribute stddev_17 DOUBLE
object h0 mean_17=60 stddev_17=10
collection Instance
relation cValues many Current
relation hValues many Historical
object i1 cValues=c0,c1,c2 hValues=h0
object i2 cValues=d0 hValues=h0
object i3 cValues=e0 hValues=h0
object i4 cValues=f0 hValues=h0
)";

class Values {
  public:
    Values() : _model(std::make_unique<FixtureModel>()) {
        std::istringstream in(kModel);
        _model->load(in);
        _instances = _model->collection("Instance");
    }

    FixtureCollection& instances() { return *_instances; }
    Filterable instance(const char* id) { return Filterable(_instances->object(id)); }

    // The filter text compiled as the alarm generator does; its answer on the instance,
    // or 99 when it does not compile.
    int apply(const RWEString& text, const char* id) {
        Filter filter(*_instances, text, nullptr, 0, nullptr);
        RWEString message;
        if (!filter.valid(message)) return 99;
        return filter.apply(instance(id));
    }

    // The message text enclosed in double quotes, compiled and evaluated on the instance;
    // the error text when it does not compile.
    std::string message(const RWEString& text, const char* id) {
        CvExpression expression(("\"" + text + "\"").data(), nullptr, _instances);
        if (!expression.isValid()) return std::string("invalid: ") + expression.errorString().data();
        Filterable object = instance(id);
        const CvValue value = expression.evaluate(&object);
        if (value.isNull()) return "null";
        RWEString out;
        value.valueAsString(out);
        return out.data();
    }

  private:
    std::unique_ptr<FixtureModel> _model;
    FixtureCollection* _instances;
};

}  // namespace alarmtest
