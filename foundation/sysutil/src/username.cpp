#include "username.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace sysutil {

RWEString userName(uid_t uid) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return RWEString(found->pw_name);
    return RWEString();
}

RWEString effectiveUserName() {
    return userName(::geteuid());
}

}  // namespace sysutil
