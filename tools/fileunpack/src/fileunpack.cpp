#include "fileunpack/fileunpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The files a run makes: removed on every way out, also by FatalError.
struct WorkFiles {
    std::vector<std::string> files;
    std::string folder;
    void removeAll() {
        for (const std::string& f : files) ::unlink(f.c_str());
        files.clear();
        if (!folder.empty()) ::rmdir(folder.c_str());
        folder.clear();
    }
};

WorkFiles& work() {
    static WorkFiles w;
    return w;
}

void forget(const std::string& file) {
    auto& f = work().files;
    for (auto it = f.begin(); it != f.end(); ++it)
        if (*it == file) {
            f.erase(it);
            return;
        }
}

// Runs the program with its arguments (no shell), standard output into `outFd` when it
// is not -1; its exit status, or -1 when it could not be run or did not exit.
int runProgram(const std::vector<std::string>& args, int outFd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (outFd >= 0 && ::dup2(outFd, STDOUT_FILENO) < 0) ::_exit(127);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

namespace fileunpack {

void decode(const unsigned char* text, size_t length, std::string& out) {
    auto digit = [](unsigned char c) { return static_cast<unsigned>(static_cast<unsigned char>(c - 32)); };
    for (size_t i = 0; i < length; i += 4) {
        const size_t n = length - i < 4 ? length - i : 4;
        unsigned d[4];
        for (size_t k = 0; k < 4; ++k) d[k] = digit(k < n ? text[i + k] : 0);
        const unsigned char b0 = static_cast<unsigned char>((d[0] | (d[1] << 6)) & 255);
        const unsigned char b1 = static_cast<unsigned char>(((d[1] >> 2) | (d[2] << 4)) & 255);
        const unsigned char b2 = static_cast<unsigned char>(((d[2] >> 4) | (d[3] << 2)) & 255);
        out += static_cast<char>(b0);
        if (n >= 3) out += static_cast<char>(b1);
        if (n == 4) out += static_cast<char>(b2);
    }
}

}  // namespace fileunpack

void ErrorMsg(long code, const char* text, const char* subject) {
    std::printf("\nError Code %ld, %s%s\n", code, text ? text : "", subject ? subject : "");
    std::fflush(stdout);
}

void FatalError(long code, const char* text, const char* subject) {
    ErrorMsg(code, text, subject);
    work().removeAll();
    std::exit(255);
}

const char* fileBaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int validVellHdr(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char head[10];
    size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < sizeof head) return -1;
    return std::memcmp(head, "VELL", 4) == 0 ? 1 : 0;
}

int unhex(const char* encodedPath, const char* decodedPath) {
    const int in = ::open(encodedPath, O_RDONLY | O_CLOEXEC);
    if (in < 0) FatalError(errno, "unhex: Unable to open input file: ", encodedPath);
    // A new file only: a name planted in its place (a link) is never followed.
    const int out = ::open(decodedPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        FatalError(e, "unhex: Unable to open output file: ", decodedPath);
    }
    work().files.push_back(decodedPath);
    unsigned char block[4096];
    std::string bytes;
    int result = 1;
    for (;;) {
        ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ErrorMsg(errno, "unhex: Error reading from hexed file: ", encodedPath);
            result = -1;
            break;
        }
        if (n == 0) break;
        // Whole blocks are a multiple of four characters: only the last one can end early.
        bytes.clear();
        fileunpack::decode(block, static_cast<size_t>(n), bytes);
        size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t w = ::write(out, bytes.data() + written, bytes.size() - written);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            written += static_cast<size_t>(w);
        }
        if (written < bytes.size()) {
            ErrorMsg(errno, "unhex: Error writing to unhexed file: ", decodedPath);
            result = -1;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && result == 1) {
        ErrorMsg(errno, "unhex: Error writing to unhexed file: ", decodedPath);
        result = -1;
    }
    return result;
}

int unhex_and_decompress(const char* path) {
    const int header = validVellHdr(path);
    if (header < 0) FatalError(-1, "File missing, protected, or empty: ", path);
    if (header == 1) {
        std::printf("File %s is already in ASCII format\n", path);
        std::fflush(stdout);
        std::exit(0);
    }
    std::printf("Processing: %s .... ", path);
    std::fflush(stdout);

    // A private working folder (never fixed names in a shared folder, where a planted link
    // could redirect the writes).
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/fileunpack.XXXXXX";
    std::vector<char> name(folder.begin(), folder.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) FatalError(errno, "Unable to make a working folder: ", folder.c_str());
    work().folder = name.data();
    const std::string compressed = work().folder + "/" + fileBaseName(path) + ".Z";

    if (unhex(path, compressed.c_str()) != 1) FatalError(-1, "Unhexing failed on file ", path);

    // The decompressed text goes into a new file beside the input, which then takes its place.
    std::string target = folderOf(path) + "/." + fileBaseName(path) + ".XXXXXX";
    std::vector<char> targetName(target.begin(), target.end());
    targetName.push_back('\0');
    const int out = ::mkstemp(targetName.data());
    if (out < 0) FatalError(errno, "Unable to create the decompressed file beside ", path);
    target = targetName.data();
    work().files.push_back(target);
    ::fcntl(out, F_SETFD, FD_CLOEXEC);
    const std::vector<std::string> command{"compress", "-d", "-c", compressed};
    errno = 0;
    const int status = runProgram(command, out);
    const int runErrno = errno;
    ::close(out);
    if (status != 0) {
        const std::string line = "compress -d -c " + compressed;
        FatalError(runErrno, "Decompress failed; cmd = ", line.c_str());
    }

    const int decompressed = validVellHdr(target.c_str());
    if (decompressed < 0) FatalError(-1, "Decompressed file missing, protected, or empty: ", target.c_str());
    if (decompressed == 0) FatalError(0, "Decompressed file not recognizable as VELL file: ", target.c_str());

    // The input keeps its permissions.
    struct stat st {};
    if (::stat(path, &st) == 0) ::chmod(target.c_str(), st.st_mode & 07777);
    if (::rename(target.c_str(), path) != 0) FatalError(errno, "Couldn't overwrite with decompressed file: ", path);
    forget(target);
    work().removeAll();
    std::printf("Successful Conversion to ASCII\n");
    std::fflush(stdout);
    return 1;
}
