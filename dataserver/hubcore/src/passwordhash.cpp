#include "passwordhash.h"

#include <crypt.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kitext/exception.h"

namespace hubcore {

namespace {

const char saltAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void randomBytes(unsigned char* out, size_t n) {
    while (n > 0) {
        const ssize_t got = ::getrandom(out, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw CvException("Password hashing - no random salt available");
        out += got;
        n -= static_cast<size_t>(got);
    }
}

// crypt_r of the phrase with the setting (a salt, or a whole stored hash); empty when
// libcrypt refuses the setting.
RWEString cryptText(const RWEString& phrase, const char* setting) {
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = ::crypt_r(phrase.data(), setting, data.get());
    RWEString result;
    if (out && out[0] == '$') result = RWEString(out);
    // The work area holds the phrase and intermediate state: cleared before it goes.
    explicit_bzero(data.get(), sizeof(crypt_data));
    return result;
}

}  // namespace

RWEString hashPassword(const RWEString& password) {
    unsigned char bytes[16];
    randomBytes(bytes, sizeof bytes);
    std::string setting = "$6$";
    for (unsigned char b : bytes) setting += saltAlphabet[b & 63];
    setting += '$';
    RWEString hash = cryptText(password, setting.c_str());
    if (hash.isNull()) throw CvException("Password hashing failed");
    return hash;
}

bool isPasswordHash(const RWEString& stored) {
    const std::string_view text = stored.view();
    if (text.size() < 4 || text[0] != '$') return false;
    const size_t second = text.find('$', 1);
    return second != std::string_view::npos && second > 1 && second <= 3;
}

bool constantTimeEqual(const RWEString& a, const RWEString& b) {
    const size_t n = a.length() > b.length() ? a.length() : b.length();
    unsigned char diff = a.length() == b.length() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.length() ? static_cast<unsigned char>(a.data()[i]) : 0;
        const unsigned char y = i < b.length() ? static_cast<unsigned char>(b.data()[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

bool passwordMatches(const RWEString& presented, const RWEString& stored) {
    if (!isPasswordHash(stored)) return constantTimeEqual(presented, stored);
    const RWEString computed = cryptText(presented, stored.data());
    return !computed.isNull() && constantTimeEqual(computed, stored);
}

}  // namespace hubcore
