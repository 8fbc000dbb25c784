#include "testing/scratch.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tvtest {

ScratchDir::ScratchDir(Mode mode) {
    std::string pattern = (std::filesystem::temp_directory_path() / "telvora-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no scratch folder: " + pattern);
    _path = pattern;
    if (mode == Enter) {
        _old = std::filesystem::current_path();
        std::filesystem::current_path(_path);
    }
}

namespace {

// Gives the owner back every right on the folders below `dir` (a test may have taken them
// away to provoke errors), so that they can be removed.
void reopen(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) reopen(it->path());
    }
}

}  // namespace

ScratchDir::~ScratchDir() {
    std::error_code ec;
    if (!_old.empty()) std::filesystem::current_path(_old, ec);
    reopen(_path);
    std::filesystem::remove_all(_path, ec);
}

std::string ScratchDir::write(const std::string& name, const std::string& text) const {
    const std::string path = file(name);
    writeText(path, text);
    return path;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace tvtest
