#include "sysutil/reapedchildren.h"

#include <time.h>

#include <array>
#include <mutex>

namespace {

struct Ended {
    int pid = 0;
    int status = 0;
};

constexpr size_t kKept = 256;

struct Table {
    std::mutex lock;
    std::array<Ended, kKept> ends;
    size_t next = 0;
};

Table& table() {
    static auto* t = new Table;  // never destroyed: reapers run until the process ends
    return *t;
}

bool takeNow(int pid, int& status) {
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    for (Ended& e : t.ends) {
        if (e.pid != pid) continue;
        status = e.status;
        e.pid = 0;
        return true;
    }
    return false;
}

}  // namespace

void ReapedChildren::record(int pid, int status) {
    if (pid <= 0) return;
    Table& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    // A reused id replaces its older end.
    for (Ended& e : t.ends)
        if (e.pid == pid) e.pid = 0;
    t.ends[t.next] = Ended{pid, status};
    t.next = (t.next + 1) % kKept;
}

bool ReapedChildren::take(int pid, int& status, int graceMillis) {
    const timespec step{0, 2 * 1000 * 1000};
    for (int waited = 0;; waited += 2) {
        if (takeNow(pid, status)) return true;
        if (waited >= graceMillis) return false;
        ::nanosleep(&step, nullptr);
    }
}
