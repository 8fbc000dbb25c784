// A report program for the tests: writes its arguments and its open descriptors to the
// file RGZ_STUB_RECORD names (one "ARG <text>" and one "FD <n>" line each), then acts as
// RGZ_STUB_ACTION says: "exit:N" exits with N, "sleep:S" sleeps S seconds and exits 0,
// "ignoreterm:S" ignores SIGTERM and sleeps S seconds, "raise:N" sends itself signal N,
// "until:PATH" exits 0 once PATH exists (at most 300 s). Without an action it exits 0.
// RGZ_STUB_ACTION_<task id> (the value after "-r") takes precedence for that task.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void sleepSeconds(double seconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    while (nanosleep(&t, &t) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string record;
    for (int i = 0; i < argc; ++i) record += std::string("ARG ") + argv[i] + "\n";
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
            record += std::string("FD ") + e->d_name + "\n";
        }
        closedir(dir);
    }
    if (const char* path = std::getenv("RGZ_STUB_RECORD")) {
        const std::string temp = std::string(path) + ".part";
        if (FILE* f = std::fopen(temp.c_str(), "w")) {
            std::fputs(record.c_str(), f);
            std::fclose(f);
            std::rename(temp.c_str(), path);
        }
    }
    const char* action = std::getenv("RGZ_STUB_ACTION");
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-r") == 0) {
            const std::string own = std::string("RGZ_STUB_ACTION_") + argv[i + 1];
            if (const char* mine = std::getenv(own.c_str())) action = mine;
        }
    if (!action) return 0;
    if (std::strncmp(action, "exit:", 5) == 0) return std::atoi(action + 5);
    if (std::strncmp(action, "sleep:", 6) == 0) {
        sleepSeconds(std::atof(action + 6));
        return 0;
    }
    if (std::strncmp(action, "raise:", 6) == 0) {
        raise(std::atoi(action + 6));
        return 0;
    }
    if (std::strncmp(action, "until:", 6) == 0) {
        for (int i = 0; i < 3000 && access(action + 6, F_OK) != 0; ++i) sleepSeconds(0.1);
        return 0;
    }
    if (std::strncmp(action, "ignoreterm:", 11) == 0) {
        signal(SIGTERM, SIG_IGN);
        sleepSeconds(std::atof(action + 11));
        return 0;
    }
    return 0;
}
