// Form-file entries from text and back, and a counter of model changes: for the tests of
// objects that store themselves as form-file entries (needs libsysutil).
#pragma once

#include <memory>
#include <string>

#include "kitext/model.h"
#include "sysutil/formfile.h"

namespace tvtest {

inline std::unique_ptr<FormFileEntry> entry(const char* text) {
    auto e = std::make_unique<FormFileEntry>();
    e->readFromString(text);
    return e;
}

// The entry an object writes, as one line of form-file text.
template <class T>
std::string written(const T& object) {
    std::unique_ptr<FormFileEntry> e(object.formFileEntry());
    return e->writeToString("").str();
}

// Counts the changes a model announces, by kind.
class ChangeCounter : public RWEModelClient {
  public:
    explicit ChangeCounter(RWEModel& m) { registerWith(&m); }
    void updateFrom(RWEModel* model, RWEModelChangeType type) override {
        ++counts[type];
        RWEModelClient::updateFrom(model, type);
    }
    int counts[7] = {};
};

}  // namespace tvtest
