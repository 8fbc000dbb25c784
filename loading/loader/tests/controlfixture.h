// The control gateway of the tests: a copy of tests/data/control (definition file,
// template with the thirteen control packages, repository file and one tab-separated data
// file per package) in a scratch folder, which a test may change before reading it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "testing/scratch.h"

namespace ldtest {

class ControlFixture {
  public:
    ControlFixture() {
        for (const auto& f : std::filesystem::directory_iterator(CONTROL_FIXTURE))
            std::filesystem::copy_file(f.path(), _dir.path() / f.path().filename());
    }

    // The definition file's path.
    std::string def() const { return _dir.file("control.def"); }
    std::string file(const std::string& name) const { return _dir.file(name); }
    const tvtest::ScratchDir& dir() const { return _dir; }

    void write(const std::string& name, const std::string& text) const { _dir.write(name, text); }
    // Replaces the one occurrence of `from` in the file by `to`.
    void edit(const std::string& name, const std::string& from, const std::string& to) const {
        std::string text = tvtest::readText(_dir.file(name));
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << name << " holds no " << from;
        ASSERT_EQ(text.find(from, at + 1), std::string::npos) << name << " holds " << from << " twice";
        text.replace(at, from.size(), to);
        _dir.write(name, text);
    }

  private:
    tvtest::ScratchDir _dir;
};

// One data row from its fields, tab-separated, with a line end.
inline std::string row(std::initializer_list<const char*> fields) {
    std::string out;
    bool first = true;
    for (const char* f : fields) {
        if (!first) out += '\t';
        first = false;
        out += f;
    }
    return out + '\n';
}

}  // namespace ldtest
