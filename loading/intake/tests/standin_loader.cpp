// A stand-in loader for the commander tests. It appends its run to STANDIN_RECORD (one
// argument per line between "<" and ">", then "start <ms>"), writes "loader <tableLoadId>"
// into its -l log and follows the step list that LOADER_PLAN gives its -tableLoadId
// ("A:0,B:sleep2/12,C:kill9,D:sleep30"): a number exits with it, "sleepN" waits N seconds,
// "killN" sends itself signal N, "unlinklog" removes its log, "copy" appends the
// -filename file to its log. Before it ends it appends
// "end <tableLoadId> <ms>". Times are CLOCK_MONOTONIC milliseconds, shared by all processes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long nowMillis() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void append(const char* path, const std::string& text) {
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

std::string option(int argc, char** argv, const char* name) {
    for (int i = 0; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return "";
}

// The steps of `id` in the plan, "0" when it has none.
std::vector<std::string> steps(const std::string& plan, const std::string& id) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= plan.size()) {
        const size_t end = std::min(plan.find(',', at), plan.size());
        const std::string item = plan.substr(at, end - at);
        if (item.rfind(id + ":", 0) == 0) {
            const std::string list = item.substr(id.size() + 1);
            for (size_t s = 0; s <= list.size();) {
                const size_t e = std::min(list.find('/', s), list.size());
                out.push_back(list.substr(s, e - s));
                s = e + 1;
            }
            return out;
        }
        at = end + 1;
    }
    return {"0"};
}

}  // namespace

int main(int argc, char** argv) {
    const char* record = std::getenv("STANDIN_RECORD");
    const std::string id = option(argc, argv, "-tableLoadId");
    std::string run = "<\n";
    for (int i = 0; i < argc; ++i) {
        run += argv[i];
        run += '\n';
    }
    run += ">\nstart " + id + " " + std::to_string(nowMillis()) + "\n";
    append(record, run);
    const std::string log = option(argc, argv, "-l");
    append(log.c_str(), "loader " + id + "\n");
    const char* plan = std::getenv("LOADER_PLAN");
    for (const std::string& step : steps(plan ? plan : "", id)) {
        if (step.rfind("sleep", 0) == 0) {
            ::sleep(static_cast<unsigned>(std::atoi(step.c_str() + 5)));
        } else if (step.rfind("kill", 0) == 0) {
            append(record, "end " + id + " " + std::to_string(nowMillis()) + "\n");
            ::kill(::getpid(), std::atoi(step.c_str() + 4));
            ::pause();
        } else if (step == "copy") {
            std::string content;
            const int fd = ::open(option(argc, argv, "-filename").c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[4096];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, size_t(n));
            if (fd >= 0) ::close(fd);
            append(log.c_str(), content);
        } else if (step == "unlinklog") {
            ::unlink(log.c_str());
        } else {
            append(record, "end " + id + " " + std::to_string(nowMillis()) + "\n");
            return std::atoi(step.c_str());
        }
    }
    append(record, "end " + id + " " + std::to_string(nowMillis()) + "\n");
    return 0;
}
