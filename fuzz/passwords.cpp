// Stored password texts: decrypting any text answers "0" with the flag or a password, and
// every printable password comes back from its own text.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzzinput.h"
#include "reportsupport/passwordencryption.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/fuzz-password-key-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    const std::string key(64, 'a');
    if (write(fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) std::abort();
    fchmod(fd, 0600);
    close(fd);
    setenv("CV_PASSWORD_KEY_FILE", path, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024) return 0;
    const std::string raw = fuzz::text(data, size);
    const RWEString text(raw.data(), raw.size());
    PasswordEncryption p;
    const RWEString plain = p.decrypt(text);
    fuzz::check(plain == "0" || p.error() == 0, "a rejected text answered something else");

    bool printable = !raw.empty() && raw.size() <= PasswordEncryption::maxPasswordLength;
    for (unsigned char c : raw) printable = printable && c >= 32 && c <= 126;
    PasswordEncryption q;
    const RWEString scrambled = q.encrypt(text);
    if (printable) {
        fuzz::check(q.error() == 0 && q.decrypt(scrambled) == text, "a printable password did not come back");
    } else {
        fuzz::check(scrambled == "0", "an unprintable or long password was taken");
    }
    return 0;
}
