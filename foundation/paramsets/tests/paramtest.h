// Helpers of the parameter-set tests: capture of a standard stream, form-file entries
// from text and back.
#pragma once

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "../../sysutil/tests/test_support.h"
#include "kitext/model.h"
#include "sysutil/formfile.h"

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

// Takes over a standard stream's buffer for its lifetime and keeps what is written.
class Captured {
  public:
    explicit Captured(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
    ~Captured() { stream_.rdbuf(old_); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    std::string str() const { return text_.str(); }
    void clear() { text_.str(""); }

  private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* old_;
};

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
