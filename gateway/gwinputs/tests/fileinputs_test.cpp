// File and pipe inputs on a real file and a real FIFO in a scratch folder, written by child
// processes and served by a real dispatcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "gwinputs/eventinputprocessor.h"
#include "gwinputs/fileinputs.h"
#include "sockipc/dispatcher.h"
#include "testing/capture.h"
#include "testing/program.h"
#include "testing/scratch.h"

namespace {

class Recorder : public EventInputProcessor {
  public:
    using EventInputProcessor::EventInputProcessor;
    void updateReceived(char* text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// Appends `text` to `path` from a child process, as the system's writers do.
void append(const std::string& path, const std::string& text) {
    const auto r = tvtest::runProgram({"/bin/sh", "-c", "printf '%s' \"$1\" >>\"$2\"", "sh", text, path});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string lines(size_t bytes) {
    std::string out;
    while (out.size() + 9 + 2 <= bytes) out += "line-" + std::to_string(1000 + out.size() % 1000).substr(0, 3) + "\n";
    out += std::string(bytes - out.size() - 1, 'x') + "\n";
    return out;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets a umask for the scope.
struct Umask {
    explicit Umask(mode_t m) : old(umask(m)) {}
    ~Umask() { umask(old); }
    mode_t old;
};

class FileInputs : public ::testing::Test {
  protected:
    tvtest::ScratchDir dir;
    Selector dispatcher;
    Recorder processor{dispatcher, 10};
};

}  // namespace

TEST_F(FileInputs, FileStartsEmptyAndDeliversWhatIsAppended) {
    std::string path = dir.write("updates", "OLD\n");
    auto* input = new EventInputFile(path.data(), 1, 0, processor);
    ASSERT_EQ(input->isValid(), 1);
    EXPECT_EQ(tvtest::readText(path), "");
    EXPECT_EQ(input->select(0), 0);
    append(path, "A\nB\n");
    for (int pass = 0; pass < 5 && processor.lines.size() < 2; ++pass) dispatcher.dispatch(100);
    EXPECT_EQ(processor.lines, (std::vector<std::string>{"A", "B"}));

    // A full buffer: not all read yet; the next read finds the rest.
    processor.lines.clear();
    append(path, lines(5000));
    input->readable();
    EXPECT_EQ(input->allDataRead(), 0);
    input->readable();
    EXPECT_EQ(input->allDataRead(), 1);
    EXPECT_GT(processor.lines.size(), 100u);
}

TEST_F(FileInputs, ReopenKeepsLinesAppendedWhileClosed) {
    std::string path = dir.file("updates");
    auto* input = new EventInputFile(path.data(), 2, 0, processor);
    append(path, "A\n");
    input->readable();
    // A read that fails (the descriptor now names a folder) closes the input.
    const int folder = open(dir.str().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dup2(folder, input->fd()), 0);
    close(folder);
    input->readable();
    EXPECT_EQ(input->isValid(), 0);
    append(path, "B\n");
    ASSERT_EQ(input->reconnectDevice(), 1);
    input->readable();
    EXPECT_EQ(processor.lines, (std::vector<std::string>{"A", "B"}));
    // A file that became shorter is read from its start.
    input->closePipe();
    {
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_EQ(write(fd, "C\n", 2), 2);
        close(fd);
    }
    ASSERT_EQ(input->reconnectDevice(), 1);
    input->readable();
    EXPECT_EQ(processor.lines.back(), "C");
}

TEST_F(FileInputs, CreatedFileIsOwnerOnly) {
    Umask open(0);
    std::string path = dir.file("created");
    new EventInputFile(path.data(), 1, 0, processor);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(FileInputs, ADescriptorOfZeroIsMovedAboveTheStandardOnes) {
    std::string path = dir.file("updates");
    const int saved = dup(0);
    close(0);
    auto* file = new EventInputFile(path.data(), 1, 0, processor);
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    close(0);
    auto* pipe = new EventInputPipe(fifo.data(), 1, 0, processor, 0);
    dup2(saved, 0);
    close(saved);
    EXPECT_GT(file->fd(), 2);
    EXPECT_EQ(file->isValid(), 1);
    EXPECT_GT(pipe->fd(), 2);
    EXPECT_EQ(pipe->isValid(), 1);
    EXPECT_EQ(fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(FileInputs, PipeDrainsWhatWaitsInOneCall) {
    std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto* input = new EventInputPipe(path.data(), 1, 0, processor, 0);
    ASSERT_EQ(input->isValid(), 1);
    const std::string text = lines(10000);
    append(path, text);
    input->readable();
    std::string joined;
    for (const std::string& l : processor.lines) joined += l + "\n";
    EXPECT_EQ(joined, text);

    // Exactly one full buffer waiting: the call returns instead of waiting for more.
    processor.lines.clear();
    append(path, lines(4095));
    input->readable();
    EXPECT_FALSE(processor.lines.empty());
    EXPECT_EQ(input->select(0), 0);

    // A writer started by the system's tools reaches the dispatcher's pass.
    processor.lines.clear();
    append(path, "A\n");
    dispatcher.dispatch(2000);
    EXPECT_EQ(processor.lines, std::vector<std::string>{"A"});
}

TEST_F(FileInputs, PipeHeartbeats) {
    std::string path = dir.file("fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto* quiet = new EventInputPipe(path.data(), 1, 0, processor, 0);
    auto* watched = new EventInputPipe(path.data(), 1, 0, processor, 1);
    quiet->setHeartbeatTimeout(1);
    watched->setHeartbeatTimeout(1);
    EXPECT_EQ(watched->heartbeatsValid(), 1);
    watched->lastHeartbeat() = RWTime(RWTime().seconds() - 2);
    quiet->lastHeartbeat() = RWTime(RWTime().seconds() - 3600);
    tvtest::CaptureStderr err;
    EXPECT_EQ(quiet->heartbeatsValid(), 1);
    EXPECT_EQ(watched->heartbeatsValid(), 0);
    EXPECT_NE(err.text().find("  Error: No heartbeats received in Pipe " + path + " in over 1 seconds.\n"),
              std::string::npos)
        << err.text();
    // A heartbeat line starts a new period.
    char beat[] = "_HEARTBEAT_\n";
    watched->processUpdates(beat);
    EXPECT_EQ(watched->heartbeatsValid(), 1);
}

TEST_F(FileInputs, ReconnectMakesBoundedAttempts) {
    std::string path = dir.file("missing/updates");
    auto* file = new EventInputFile(path.data(), 3, 1, processor);
    auto* pipe = new EventInputPipe(path.data(), 0, 1, processor, 0);
    EXPECT_EQ(file->isValid(), 0);
    tvtest::CaptureStderr err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(file->reconnectDevice(), 0);
    // Three attempts with a nap of a second between them.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const std::string text = err.take();
    size_t opens = 0;
    for (size_t at = 0; (at = text.find("Error: Unable to open input file " + path, at)) != std::string::npos; ++at)
        ++opens;
    EXPECT_EQ(opens, 3u) << text;
    EXPECT_NE(text.find("Error: Failed to open input file " + path + " after 3 attempts.\n"), std::string::npos);
    // No attempts configured still makes one.
    EXPECT_EQ(pipe->reconnectDevice(), 0);
    EXPECT_NE(err.text().find("after 0 attempts."), std::string::npos) << err.text();
    // An input without a path answers at once.
    EventInputPipe unnamed(1, 1, processor, 0);
    EXPECT_EQ(unnamed.reconnectDevice(), 0);
}
