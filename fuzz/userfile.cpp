// User files: any text reads as users (the CLIENT entries read before any damage), and the
// file written for those users reads back as the same users, attributes in order.
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "hubcore/userrepositories.h"
#include "sysutil/formfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text = fuzz::cstr(fuzz::text(data, size));
    const std::vector<DSUser> users = FileUserRepository::usersFromText(RWEString(text));

    FormFileEntry top("CLIENTS", 0, static_cast<int>(users.size()) + 1);
    for (const DSUser& user : users) top.newentry(FileUserRepository::makeFFE(user), -1);
    top.generateDigest(1, nullptr, "DIGEST");
    const RWEString written = top.writeToString("  ");
    const std::vector<DSUser> back = FileUserRepository::usersFromText(written);
    fuzz::check(back.size() == users.size(), "written users do not read back");
    for (size_t i = 0; i < users.size(); ++i) {
        fuzz::check(back[i].username() == users[i].username(), "user name changed");
        fuzz::check(back[i].valueCount() == users[i].valueCount(), "attribute count changed");
        for (int a = 0; a < users[i].valueCount(); ++a)
            fuzz::check(back[i].name(a) == users[i].name(a) && back[i].value(a) == users[i].value(a),
                        "attribute changed");
    }
    FormFileEntry check;
    fuzz::check(check.readFromString(written.data()) == 1, "written file does not read");
    fuzz::check(check.verifyDigest("DIGEST") == 1, "written digest does not verify");
    return 0;
}
