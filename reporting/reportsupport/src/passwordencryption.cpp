#include "reportsupport/passwordencryption.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tracelog/trace.h"

namespace {

// Names the form of the text; authenticated with it.
constexpr char kMarker[] = "G1";
constexpr size_t kMarkerLength = 2;
constexpr size_t kNonceLength = 12;
constexpr size_t kTagLength = 16;

// The key, read once; `problem` names the file when it cannot be used.
struct Key {
    std::array<unsigned char, 32> bytes{};
    RWCString problem;
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void readKey(Key& key) {
    const CvEnvironment setting("CV_PASSWORD_KEY_FILE");
    const RWCString path = setting.text();
    if (path.isNull()) {
        key.problem = "PasswordEncryption: no key file (CV_PASSWORD_KEY_FILE is not set)";
        return;
    }
    const RWCString unusable = "PasswordEncryption: the key file " + path;
    const int fd = ::open(path.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        key.problem = unusable + " cannot be opened";
        return;
    }
    struct stat st {};
    std::array<char, 130> text{};
    ssize_t got = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0)
        got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got < 0) {
        key.problem = unusable + " must be a regular file of its user, without group or other permission";
        return;
    }
    size_t n = static_cast<size_t>(got);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
    bool ok = n == 64;
    for (size_t i = 0; ok && i < 32; ++i) {
        const int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        ok = high >= 0 && low >= 0;
        if (ok) key.bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok) key.problem = unusable + " does not hold 64 hexadecimal characters";
}

const Key& key() {
    static const Key* k = [] {
        auto* made = new Key;
        readKey(*made);
        return made;
    }();
    return *k;
}

bool printable(const RWEString& text) {
    for (size_t i = 0; i < text.length(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126) return false;
    }
    return true;
}

struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

std::string base64(const std::vector<unsigned char>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Only the canonical encoding is accepted, so that no other text decodes to the same bytes.
bool unbase64(const std::string& text, std::vector<unsigned char>& bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return false;
    size_t length = static_cast<size_t>(n);
    if (text[text.size() - 1] == '=') --length;
    if (text[text.size() - 2] == '=') --length;
    out.resize(length);
    if (base64(out) != text) return false;
    bytes.swap(out);
    return true;
}

}  // namespace

PasswordEncryption::~PasswordEncryption() = default;

RWEString PasswordEncryption::reject(const RWCString& message) {
    _error = 1;
    _errorMessage = message;
    return "0";
}

RWEString PasswordEncryption::encrypt(const RWEString& password) {
    static const RWCString refused = "PasswordEncryption::encrypt >> pasword can not contain non-ASCII characters..";
    if (password.isNull()) return "0";
    if (!printable(password)) return reject(refused);
    if (password.length() > maxPasswordLength)
        return reject("PasswordEncryption::encrypt >> pasword can not be longer than 255 characters..");
    const Key& k = key();
    if (!k.problem.isNull()) return reject(k.problem);

    std::vector<unsigned char> out(kNonceLength + password.length() + kTagLength);
    unsigned char* nonce = out.data();
    unsigned char* cipher = nonce + kNonceLength;
    unsigned char* tag = cipher + password.length();
    CipherContext c;
    int n = 0;
    const bool ok =
        c.ctx && RAND_bytes(nonce, kNonceLength) == 1 &&
        EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k.bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(c.ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(kMarker), kMarkerLength) == 1 &&
        EVP_EncryptUpdate(c.ctx, cipher, &n, reinterpret_cast<const unsigned char*>(password.data()),
                          static_cast<int>(password.length())) == 1 &&
        EVP_EncryptFinal_ex(c.ctx, cipher + n, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLength, tag) == 1;
    if (!ok) return reject("PasswordEncryption::encrypt >> the password could not be encrypted..");
    return RWEString(kMarker) + base64(out).c_str();
}

RWEString PasswordEncryption::decrypt(const RWEString& scrambled) {
    static const RWCString refused = "PasswordEncryption::decrypt >> pasword can not contain non-ASCII characters..";
    static const RWCString unreadable = "PasswordEncryption::decrypt >> the text is not a password of this key..";
    if (scrambled.length() <= kMarkerLength) return "0";
    if (!printable(scrambled)) return reject(refused);
    const Key& k = key();
    if (!k.problem.isNull()) return reject(k.problem);

    std::vector<unsigned char> bytes;
    const std::string text(scrambled.data() + kMarkerLength, scrambled.length() - kMarkerLength);
    if (std::string(scrambled.data(), kMarkerLength) != kMarker || !unbase64(text, bytes) ||
        bytes.size() < kNonceLength + kTagLength || bytes.size() > kNonceLength + maxPasswordLength + kTagLength)
        return reject(unreadable);
    const size_t length = bytes.size() - kNonceLength - kTagLength;
    unsigned char* nonce = bytes.data();
    unsigned char* cipher = nonce + kNonceLength;
    unsigned char* tag = cipher + length;
    std::vector<unsigned char> plain(length + 1);
    CipherContext c;
    int n = 0, last = 0;
    const bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(kMarker), kMarkerLength) == 1 &&
        EVP_DecryptUpdate(c.ctx, plain.data(), &n, cipher, static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLength, tag) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, plain.data() + n, &last) == 1;
    RWEString password;
    if (ok) password = RWEString(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(n + last));
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok || password.isNull() || !printable(password)) return reject(unreadable);
    return password;
}
