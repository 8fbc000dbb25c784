// fileunpack: the transport decoder against a table and an encoder written from its rule,
// and the program run on files made with the system's `compress`: the conversion in place,
// links planted where working files used to be, garbage, plain and short files.
#include "fileunpack/fileunpack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "testing/program.h"
#include "testing/scratch.h"

namespace {

std::string decoded(const std::string& text) {
    std::string out;
    fileunpack::decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
    return out;
}

// The inverse of the decoder: three bytes as four characters, lowest six bits first; a last
// byte as two characters, a last two bytes as three.
std::string encoded(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned v = 0;
        for (size_t k = 0; k < n; ++k) v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
        const size_t chars = n + 1;
        for (size_t k = 0; k < chars; ++k) out += static_cast<char>(32 + ((v >> (6 * k)) & 63));
    }
    return out;
}

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

// The file compressed with the system's compress.
std::string compressed(const std::string& text) {
    const tvtest::ProgramRun run = tvtest::runProgram({"/usr/bin/compress", "-c", "-f"}, {60000, text});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

int entries(const std::string& folder) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) (void)e, ++n;
    return n;
}

const std::string vellText = [] {
    std::string t = "VELL|k9strip|2.1|5|1|3|11/30/05|09:00 to 09:15|x\n";
    for (int i = 0; i < 200; ++i) t += "cell " + std::to_string(i) + " calls " + std::to_string(i * 7) + "\n";
    return t;
}();

}  // namespace

TEST(FileUnpack, DecoderTable) {
    EXPECT_EQ(decoded("    "), bytes({0, 0, 0}));
    EXPECT_EQ(decoded("____"), bytes({255, 255, 255}));
    EXPECT_EQ(decoded("!"), bytes({1}));
    EXPECT_EQ(decoded("ab"), bytes({0xc1}));
    EXPECT_EQ(decoded("abc"), bytes({0xc1, 0x30}));
    for (auto [chars, length] : {std::pair{8, 6}, {7, 5}, {6, 4}, {5, 4}})
        EXPECT_EQ(decoded(std::string(static_cast<size_t>(chars), 'x')).size(), static_cast<size_t>(length)) << chars;
    // Bytes outside the printable range are digits of eight bits like any other.
    EXPECT_EQ(decoded(bytes({0x10, 0xf0, 0x80, 0x01})), decoded(bytes({0x10, 0xf0, 0x80, 0x01})));
    EXPECT_EQ(decoded(bytes({0x1f})), bytes({0xff}));
    std::mt19937 random(46105);
    for (size_t n : {1000, 1001, 1002}) {
        std::string data;
        for (size_t i = 0; i < n; ++i) data += static_cast<char>(random() & 255);
        EXPECT_EQ(decoded(encoded(data)), data) << n;
    }
    EXPECT_EQ(std::string(fileBaseName("a/b/c.txt")), "c.txt");
    EXPECT_EQ(std::string(fileBaseName("c.txt")), "c.txt");
    EXPECT_EQ(std::string(fileBaseName("a/")), "");
}

TEST(FileUnpack, ConvertsInPlaceInAPrivateFolder) {
    tvtest::ScratchDir dir;
    const std::string tmp = dir.file("tmp");
    std::filesystem::create_directory(tmp);
    tvtest::EnvVar tmpdir("TMPDIR", tmp);
    const std::string base = "MSC1.unpack" + std::to_string(::getpid()) + ".k9strip";
    const std::string file = dir.write(base, encoded(compressed(vellText)));

    // Links planted where fixed working names would be: the victim must stay as it is.
    const std::string victim = dir.write("victim", "precious\n");
    std::filesystem::create_symlink(victim, tmp + "/" + base + ".Z");
    std::filesystem::create_symlink(victim, tmp + "/" + base);
    const std::string shared = "/tmp/" + base;
    std::filesystem::remove(shared);
    std::filesystem::create_symlink(victim, shared);

    const tvtest::ProgramRun run = tvtest::runProgram({FILEUNPACK, file});
    std::filesystem::remove(shared);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "Processing: " + file + " .... Successful Conversion to ASCII\n");
    EXPECT_EQ(tvtest::readText(file), vellText);
    EXPECT_EQ(tvtest::readText(victim), "precious\n");
    EXPECT_EQ(entries(tmp), 2);           // the two planted links only
    EXPECT_EQ(entries(dir.str()), 3);     // tmp, the file, the victim

    // Now plain: left alone.
    const tvtest::ProgramRun again = tvtest::runProgram({FILEUNPACK, file});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "File " + file + " is already in ASCII format\n");
    EXPECT_EQ(tvtest::readText(file), vellText);
}

TEST(FileUnpack, FailuresLeaveTheInputAndNoWorkingFiles) {
    tvtest::ScratchDir dir;
    const std::string tmp = dir.file("tmp");
    std::filesystem::create_directory(tmp);
    tvtest::EnvVar tmpdir("TMPDIR", tmp);
    const struct {
        const char* name;
        std::string content;
        std::string expected;  // the report after "Processing: ... .... " (or the whole output)
    } cases[] = {
        {"garbage", encoded("this is not compressed at all, not even a little"),
         "\nError Code 0, Decompress failed; cmd = compress -d -c " + tmp},
        {"notvell", encoded(compressed("HELLO|this is some other text\n")),
         "\nError Code 0, Decompressed file not recognizable as VELL file: " + dir.str() + "/.notvell."},
        {"short", "VELLxxxxx", "\nError Code -1, File missing, protected, or empty: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.write(c.name, c.content);
        const tvtest::ProgramRun run = tvtest::runProgram({FILEUNPACK, file});
        EXPECT_EQ(run.status, 255);
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
        EXPECT_EQ(tvtest::readText(file), c.content);
        EXPECT_EQ(entries(tmp), 0);
    }
    EXPECT_EQ(entries(dir.str()), 4);  // tmp and the three inputs: no decompressed file left

    const tvtest::ProgramRun missing = tvtest::runProgram({FILEUNPACK, dir.file("none")});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.out, "\nError Code -1, File missing, protected, or empty: " + dir.file("none") + "\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{FILEUNPACK}, std::vector<std::string>{FILEUNPACK, "a", "b"}}) {
        const tvtest::ProgramRun usage = tvtest::runProgram(args);
        EXPECT_EQ(usage.status, 255);
        EXPECT_EQ(usage.err, std::string("\nUSAGE: ") + FILEUNPACK + " <filename>\n\n");
    }
}
