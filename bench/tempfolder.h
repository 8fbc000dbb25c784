// A fresh folder of a benchmark run, made from a mkdtemp pattern and removed with its files
// when it goes (with `enter`, it is the working folder until then).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace benchdb {

class TempFolder {
  public:
    explicit TempFolder(const char* pattern, bool enter = false) : _path(pattern) {
        if (!mkdtemp(_path.data()) || (enter && chdir(_path.c_str()) != 0)) _path.clear();
        _entered = enter && !_path.empty();
    }
    ~TempFolder() {
        if (_path.empty()) return;
        std::error_code ignored;
        if (_entered) std::filesystem::current_path("/", ignored);
        std::filesystem::remove_all(_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    bool ok() const { return !_path.empty(); }
    const std::string& path() const { return _path; }

  private:
    std::string _path;
    bool _entered = false;
};

}  // namespace benchdb
