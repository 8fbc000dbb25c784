// Stored passwords under a key file written by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "reportsupport/passwordencryption.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n";
const std::string kNotAscii = "pasword can not contain non-ASCII characters..";

class Passwords : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new tvtest::ScratchDir;
        const std::string key = dir->write("key", kKey);
        chmod(key.c_str(), 0600);
        // Read once, at the first call of the process.
        setenv("CV_PASSWORD_KEY_FILE", key.c_str(), 1);
    }
    static void TearDownTestSuite() { delete dir; }
    static tvtest::ScratchDir* dir;

    // One call in a fresh process under another key file.
    static std::vector<std::string> probe(const std::string& keyFile, const char* mode, const std::string& text) {
        const auto run = tvtest::runProgram(
            {"/usr/bin/env", "CV_PASSWORD_KEY_FILE=" + keyFile, REPORT_PROBE, mode, text});
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(run.out.substr(start, end - start));
        return lines;
    }
};

tvtest::ScratchDir* Passwords::dir = nullptr;

bool printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 || c > 126) return false;
    return true;
}

}  // namespace

TEST_F(Passwords, RoundTripWithAFreshNonceEachTime) {
    PasswordEncryption p;
    const RWEString a = p.encrypt("secret"), b = p.encrypt("secret");
    EXPECT_NE(a, b);
    EXPECT_TRUE(printable(a.data()));
    EXPECT_EQ(std::string(a.data()).find("secret"), std::string::npos);
    EXPECT_EQ(p.decrypt(a), "secret");
    EXPECT_EQ(p.decrypt(b), "secret");
    EXPECT_EQ(p.error(), 0);

    // Every printable password of 1 to 255 characters.
    std::mt19937 random(20261218);
    for (size_t length = 1; length <= PasswordEncryption::maxPasswordLength; ++length) {
        std::string password(length, ' ');
        for (char& c : password) c = static_cast<char>(32 + random() % 95);
        const RWEString text = p.encrypt(password.c_str());
        ASSERT_TRUE(printable(text.data())) << length;
        ASSERT_EQ(std::string(p.decrypt(text).data()), password) << length;
    }
    EXPECT_EQ(p.error(), 0);
}

TEST_F(Passwords, AnAlteredTextIsRejected) {
    PasswordEncryption source;
    const std::string text = source.encrypt("pa55 word").data();
    for (size_t i = 0; i < text.size(); ++i) {
        for (char replacement : {'A', 'z', '0', '+'}) {
            if (text[i] == replacement) continue;
            std::string changed = text;
            changed[i] = replacement;
            PasswordEncryption p;
            EXPECT_EQ(p.decrypt(changed.c_str()), "0") << i;
            EXPECT_EQ(p.error(), 1) << i;
        }
    }
    PasswordEncryption cut;
    EXPECT_EQ(cut.decrypt(text.substr(0, text.size() - 4).c_str()), "0");
    EXPECT_EQ(cut.error(), 1);
}

TEST_F(Passwords, RefusalsAndTheirMessages) {
    PasswordEncryption p;
    EXPECT_EQ(p.encrypt(""), "0");
    EXPECT_EQ(p.decrypt("ab"), "0");
    EXPECT_EQ(p.error(), 0);
    EXPECT_EQ(p.encrypt("a\tb"), "0");
    EXPECT_EQ(p.error(), 1);
    EXPECT_EQ(std::string(p.errorMessage().data()), "PasswordEncryption::encrypt >> " + kNotAscii);
    // The flag stays set after a good call.
    EXPECT_EQ(p.decrypt(p.encrypt("ok")), "ok");
    EXPECT_EQ(p.error(), 1);

    PasswordEncryption d;
    EXPECT_EQ(d.decrypt("G1\x80zz"), "0");
    EXPECT_EQ(std::string(d.errorMessage().data()), "PasswordEncryption::decrypt >> " + kNotAscii);
    PasswordEncryption longer;
    EXPECT_EQ(longer.encrypt(std::string(256, 'x').c_str()), "0");
    EXPECT_EQ(longer.error(), 1);
    EXPECT_EQ(PasswordEncryption().encrypt("\xe9t\xe9"), "0");
}

TEST_F(Passwords, TheKeyFileMustBeTheUsersAlone) {
    PasswordEncryption p;
    const std::string text = p.encrypt("secret").data();
    const std::string key = dir->file("key");
    EXPECT_EQ(probe(key, "decrypt", text), (std::vector<std::string>{"secret", "0", ""}));

    const std::string shared = dir->write("shared", kKey);
    chmod(shared.c_str(), 0640);
    for (const char* mode : {"encrypt", "decrypt"}) {
        const auto lines = probe(shared, mode, mode == std::string("encrypt") ? "secret" : text);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "0");
        EXPECT_EQ(lines[1], "1");
        EXPECT_NE(lines[2].find(shared), std::string::npos) << lines[2];
    }
    // Another key cannot read the text; a malformed key or no file refuses every call.
    const std::string other = dir->write("other", std::string(64, 'f'));
    chmod(other.c_str(), 0600);
    EXPECT_EQ(probe(other, "decrypt", text)[0], "0");
    const std::string shortKey = dir->write("short", "abcd");
    chmod(shortKey.c_str(), 0600);
    EXPECT_EQ(probe(shortKey, "encrypt", "x")[1], "1");
    EXPECT_EQ(probe(dir->file("missing"), "encrypt", "x")[1], "1");
}
