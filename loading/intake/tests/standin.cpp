// A stand-in commander for the sentry tests. It locks its -filename, then appends its argument vector to the file
// STANDIN_RECORD (one argument per line, "<", then ">" closing the run) and, with
// STANDIN_HOLD=<seconds>, holds an exclusive lock on its -filename for that long (or, with
// STANDIN_RELEASE=<dir>, until <dir>/<file's base name> exists), then moves the file into
// STANDIN_MOVETO.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    std::string file;
    std::string record = "<\n";
    for (int i = 0; i < argc; ++i) {
        record += argv[i];
        record += '\n';
        if (std::strcmp(argv[i], "-filename") == 0 && i + 1 < argc) file = argv[i + 1];
    }
    record += ">\n";
    int lock = -1;
    if (!file.empty()) lock = ::open(file.c_str(), O_RDONLY);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    if (const char* path = std::getenv("STANDIN_RECORD")) {
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd >= 0) {
            (void)!::write(fd, record.data(), record.size());
            ::close(fd);
        }
    }
    const char* hold = std::getenv("STANDIN_HOLD");
    std::string release;
    if (const char* dir = std::getenv("STANDIN_RELEASE"); dir && !file.empty()) {
        release = dir;
        release += file.substr(file.rfind('/'));
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(hold ? std::atoi(hold) : 0);
    while (std::chrono::steady_clock::now() < end) {
        if (!release.empty() && ::access(release.c_str(), F_OK) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (const char* dir = std::getenv("STANDIN_MOVETO"); dir && !file.empty()) {
        std::string target = dir;
        target += file.substr(file.rfind('/'));
        std::rename(file.c_str(), target.c_str());
    }
    if (lock >= 0) ::close(lock);
    return 0;
}
