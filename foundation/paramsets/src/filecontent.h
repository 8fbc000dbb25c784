// The whole content of a regular file, as the parameter texts read FILE parts.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace paramsets {

// False when there is no regular file to read.
inline bool fileContent(const char* path, std::string& content) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream os;
    os << in.rdbuf();
    content = os.str();
    return true;
}

}  // namespace paramsets
