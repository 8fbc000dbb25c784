// A scratch folder that is removed with everything in it, and whole-file reads and writes.
#pragma once

#include <filesystem>
#include <string>

namespace tvtest {

// A fresh folder under the system's temporary folder, removed (even when a test left it
// unreadable) when the object ends. With Enter the process works inside it meanwhile.
class ScratchDir {
  public:
    enum Mode { Stay, Enter };
    explicit ScratchDir(Mode mode = Stay);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return _path; }
    // The folder's name as text, and the path of `name` inside it.
    std::string str() const { return _path.string(); }
    std::string file(const std::string& name) const { return (_path / name).string(); }
    // Writes `text` to the file `name` inside the folder; its path.
    std::string write(const std::string& name, const std::string& text) const;

  private:
    std::filesystem::path _path;
    std::filesystem::path _old;
};

// The whole file as bytes; "" when it cannot be read.
std::string readText(const std::string& path);
// Replaces the file's contents by `text`; false when it cannot be written.
bool writeText(const std::string& path, const std::string& text);

}  // namespace tvtest
