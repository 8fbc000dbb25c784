// Texts of the table actions' messages, built by appending (no "literal" + string chains).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "kit/cstring.h"

namespace tabletext {

inline std::string textOf(const RWCString& s) { return s.str(); }

inline std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view p : pieces) out.append(p.data(), p.size());
    return out;
}

}  // namespace tabletext
