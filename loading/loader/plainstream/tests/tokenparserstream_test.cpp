#include "loader/tokenparserstream.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "streamclient.h"
#include "sysutil/filecracker.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// Every token the stream yields while it says input remains, and whether it still says so
// after the last one.
std::vector<std::string> drain(ParserStream& s, int* attachedAtEnd) {
    std::vector<std::string> tokens;
    auto* c = static_cast<FileCracker*>(s.cracker());
    while (s.attached()) {
        RWEString t;
        const auto st = c->nextField(t);
        if (st == FileCracker::GotField) tokens.emplace_back(t.data());
        else if (st == FileCracker::EndOfLine) c->nextLine();
        else if (st == FileCracker::EndOfData) break;
    }
    *attachedAtEnd = s.attached();
    return tokens;
}

// Lines "C<n> <n>\n" padded with one blank-filled line so the file is exactly `size` bytes,
// its last token ending the file without a line end.
std::string fileOf(size_t size, std::vector<std::string>* tokens) {
    std::string text;
    for (int n = 0; text.size() + 40 < size; ++n) {
        std::string a = "C";
        a += std::to_string(n);
        const std::string b = std::to_string(n * 7);
        text += a;
        text += '\t';
        text += b;
        text += '\n';
        tokens->push_back(a);
        tokens->push_back(b);
    }
    std::string last = "LAST";
    text += std::string(size - text.size() - last.size(), ' ');
    text += last;
    tokens->push_back(last);
    return text;
}

TEST(TokenParserStream, NamedFilesAtAndPastTheReaderBufferYieldEveryToken) {
    tvtest::ScratchDir dir;
    for (size_t size : {size_t(FileCracker::initialCapacity), size_t(FileCracker::initialCapacity) + 1}) {
        SCOPED_TRACE(size);
        std::vector<std::string> expected;
        const std::string text = fileOf(size, &expected);
        ASSERT_EQ(text.size(), size);
        NamingClient client(dir.write("m.k9strip", text).c_str());
        TokenParserStream s(client);
        ASSERT_TRUE(s.attach());
        int atEnd = -1;
        EXPECT_EQ(drain(s, &atEnd), expected);
        EXPECT_EQ(atEnd, 0);
    }
}

TEST(TokenParserStream, MissingFileGivesNoReaderAndReattachingClosesThePrevious) {
    tvtest::ScratchDir dir;
    const int base = openDescriptors();
    {
        NamingClient client(dir.file("absent").c_str());
        TokenParserStream s(client);
        EXPECT_FALSE(s.attach());
        EXPECT_EQ(s.cracker(), nullptr);
        EXPECT_FALSE(s.attached());

        client.file = dir.write("a", "A 1\n").c_str();
        ASSERT_TRUE(s.attach());
        EXPECT_EQ(openDescriptors(), base + 1);
        client.file = dir.write("b", "B 2\n").c_str();
        ASSERT_TRUE(s.attach());
        EXPECT_EQ(openDescriptors(), base + 1);
        int atEnd = -1;
        EXPECT_EQ(drain(s, &atEnd), (std::vector<std::string>{"B", "2"}));

        client.file = dir.file("gone").c_str();
        EXPECT_FALSE(s.attach());
        EXPECT_EQ(openDescriptors(), base);
        client.file = dir.str() + "/a";
        ASSERT_TRUE(s.attach());
    }
    EXPECT_EQ(openDescriptors(), base);
}

TEST(TokenParserStream, ParseMarksAreResetAndTheFactoryBindsTheClient) {
    NamingClient client("x");
    std::unique_ptr<ParserStream> s(makeParserStream(client));
    auto* plain = dynamic_cast<TokenParserStream*>(s.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(&plain->client(), &client);
    EXPECT_EQ(isCtlLogLoader(), 0);

    const ParseMark start = plain->startOfParse();
    EXPECT_EQ(start.first(), 0);
    EXPECT_EQ(start.second(), 0u);
    ParseMark a(5, 6), b(7, 8);
    plain->endOfLoad(a, b);
    EXPECT_EQ(plain->endOfParse(3).second(), 0u);
    EXPECT_EQ(a.first(), 6);
}

// The probe reads standard input through the stream while the test writes it in two
// pieces a second apart and closes the pipe afterwards.
TEST(TokenParserStream, StandardInputFromAPipeIsReadUntilTheWriterCloses) {
    for (const char* name : {"-", ""}) {
        SCOPED_TRACE(name);
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            tvtest::Argv argv({STREAM_PROBE, name});
            execv(STREAM_PROBE, argv.get());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        ASSERT_EQ(write(in[1], "CELL 101", 8), 8);
        tvtest::sleepMillis(1000);
        ASSERT_EQ(write(in[1], "\t250\n", 5), 5);
        tvtest::sleepMillis(200);
        close(in[1]);
        const std::string output = tvtest::readToEnd(out[0]);
        close(out[0]);
        const int status = tvtest::reapChild(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(output,
                  "token CELL attached 1\n"
                  "token 101 attached 1\n"
                  "token 250 attached 1\n"
                  "end 0\n");
    }
}

}  // namespace
