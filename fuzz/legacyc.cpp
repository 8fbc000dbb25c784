// The legacy C library's readers of outside text. The input's first byte chooses the
// reader, the rest is its text:
//   0 records (get_record) with several buffer sizes: each record fits its buffer, and a
//     record holds no line break;
//   1 zone records (tz_list_add) and the "Timezones" file: a copied list dumps like its
//     original, and every source of the file yields a local time;
//   2 ".re" pattern files (pf_procp), whose pattern is then compiled;
//   3 expressions: pattern, 0x01, subject, 0x01, replacement template: a match's groups
//     lie inside the subject, and the replacement of the groups is made;
//   4 panel files: the count answered is the number of displays listed;
//   5 day logs: control bytes, 0x01, log, 0x01, entry index, 0x01, sparse index, read as the
//     day 2020-09-13 of a system (or an alarm display): no more records are read than
//     numbered, each body lies inside the log, and seeks land inside the numbering;
//   6 alarm stores: "Links", 0x01, the log, 0x01, entry index, 0x01, sparse index of that
//     day: the chain is walked and read, annotations followed, records listed, and an alarm
//     posted then is the top of the chain.
// Files live in a scratch legacy root in memory (/dev/shm), one per input.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fuzzinput.h"
#include "legacy/alarms.h"
#include "legacy/daylog.h"
#include "legacy/lists.h"
#include "legacy/patterns.h"
#include "legacy/support.h"
#include "legacy/timezone.h"

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

// A scratch legacy root for one input, named by CVC, removed with everything in it (the
// fuzzer ends with _Exit, so nothing may wait for the process's end).
class Root {
  public:
    Root() {
        char name[] = "/dev/shm/telvora-fuzz-legacyc.XXXXXX";
        fuzz::check(::mkdtemp(name) != nullptr, "cannot make the scratch legacy root");
        dir_ = name;
        for (const char* sub : {"/alarms", "/alarms/panels", "/alarms/displays",
                                "/alarms/displays/d1", "/systems", "/systems/s1"})
            fuzz::check(::mkdir((dir_ + sub).c_str(), 0700) == 0, "cannot make the scratch tree");
        ::setenv("CVC", name, 1);
        ::unsetenv("QMV");
        ::setenv("TZ", "UTC0", 1);
    }
    ~Root() { ::nftw(dir_.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    const std::string& str() const { return dir_; }

  private:
    std::string dir_;
};

void write(const std::string& path, const std::string& content) {
    FILE* f = std::fopen(path.c_str(), "w");
    fuzz::check(f != nullptr, "cannot write a scratch file");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

void records(const std::string& text) {
    fuzz::MemFile file(text);
    for (int size : {2, 7, 100, 1024}) {
        FILE* f = std::fopen(file.path().c_str(), "r");
        fuzz::check(f != nullptr, "cannot open the memory file");
        std::string buffer(static_cast<size_t>(size) + 16, '\x7f');
        size_t n = 0;
        while (get_record(buffer.data(), size, f)) {
            const size_t length = std::strlen(buffer.c_str());
            fuzz::check(length < static_cast<size_t>(size), "a record overruns its buffer");
            fuzz::check(buffer.find('\n') >= length, "a record holds a line break");
            fuzz::check(++n <= text.size() + 1, "get_record loops");
        }
        std::fclose(f);
    }
}

std::string dump(LST2* list) {
    char* out = nullptr;
    size_t size = 0;
    FILE* f = ::open_memstream(&out, &size);
    fuzz::check(f != nullptr, "open_memstream failed");
    bt_list_dump(f, list);
    std::fclose(f);
    std::string s(out, size);
    std::free(out);
    return s;
}

void zones(const Root& root, const std::string& text) {
    LST2* list = lst2_create();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        (void)tz_list_add(list, fuzz::cstr(text.substr(start, end - start)).c_str());
        start = end + 1;
    }
    LST2* copy = bt_dup_list(list);
    fuzz::check(copy != nullptr && dump(copy) == dump(list), "a copied zone list differs");
    std::vector<std::string> sources{"CVC", "GMT"};
    for (void* p = lst2_first(list); p && sources.size() < 8; p = lst2_next(list))
        sources.emplace_back(static_cast<tz_entry*>(p)->system);
    bt_free_list(&copy);
    bt_free_list(&list);

    write(root.str() + "/Timezones", text);
    bt_drop_list();
    const long times[] = {0L, 930801600L, 2147483647L};
    for (const std::string& s : sources) {
        const char* source = s.c_str();
        for (long t : times)
            fuzz::check(cvcsyslocaltime(&t, source) != nullptr, "a source yields no time");
        if (bt_settz(source) == 3) continue;
        for (long t : times) fuzz::check(cvclocaltime(&t) != nullptr, "the selection yields no time");
        long made = 0;
        (void)cvcmaketime(7, 1, 1999, 12, 0, 0, &made, source);
        (void)nextday(930801600L, source);
    }
    bt_drop_list();
}

void patternFile(const Root& root, const std::string& text) {
    const std::string path = root.str() + "/p.re";
    write(path, text);
    char* replacement = nullptr;
    char* pattern = pf_procp(path.c_str(), &replacement);
    if (pattern) {
        int groups = 0, anchored = 0;
        re_free(re_comp(pattern, &groups, &anchored));
    }
    std::free(pattern);
    std::free(replacement);
}

void expression(const std::string& text) {
    const auto parts = fuzz::split(text, '\x01', 3);
    const std::string pattern = fuzz::cstr(parts[0]);
    const std::string subject = fuzz::cstr(parts[1]);
    const std::string replacement = fuzz::cstr(parts[2]);
    int groups = 0, anchored = 0;
    re_prog* compiled = re_comp(pattern.c_str(), &groups, &anchored);
    if (!compiled) return;
    fuzz::check(groups >= 0 && groups <= RE_MAXGROUPS, "group count out of range");
    const char* starts[RE_MAXGROUPS] = {};
    int lengths[RE_MAXGROUPS] = {};
    if (re_exp(subject.c_str(), compiled, groups, anchored, starts, lengths)) {
        const char* begin = subject.c_str();
        const char* end = begin + subject.size();
        for (int g = 0; g < groups; ++g) {
            if (!starts[g]) continue;
            fuzz::check(starts[g] >= begin && lengths[g] >= 0 && starts[g] + lengths[g] <= end,
                        "a group lies outside the subject");
        }
        std::free(str_prepl(replacement.c_str(), starts, lengths, groups));
    }
    re_free(compiled);
}

void panel(const Root& root, const std::string& text) {
    write(root.str() + "/alarms/panels/P.pan", text);
    int count = -1, box = -1, blink = -1;
    LST2* list = get_panel_alrdsp_lst("P", &count, &box, &blink);
    fuzz::check(list != nullptr, "a readable panel file gives no list");
    int n = 0;
    for (void* p = lst2_first(list); p; p = lst2_next(list)) {
        const auto* rec = static_cast<alrdsp_rec*>(p);
        fuzz::check(std::strlen(rec->name) < sizeof rec->name, "a display name overruns");
        ++n;
    }
    fuzz::check(n == count && (box == 0 || box == 1) && (blink == 0 || blink == 1),
                "the panel count differs from its list");
    free_fn(list);
}

constexpr long kDay = 1599955200;  // 2020-09-13 00:00 GMT

void dayLog(const Root& root, const std::string& text) {
    const auto parts = fuzz::split(text, '\x01', 4);
    const std::string control = parts[0] + std::string(4, '\0');
    const int kind = (control[0] & 1) ? 2 : 1;
    const std::string stem = root.str() + (kind == 2 ? "/alarms/displays/d1/200913" : "/systems/s1/200913");
    write(stem + (kind == 2 ? ".Log" : ".log"), parts[1]);
    write(stem + (kind == 2 ? ".I1" : ".i1"), parts[2]);
    write(stem + (kind == 2 ? ".I2" : ".i2"), parts[3]);
    bt_drop_list();
    const long start = kDay + static_cast<unsigned char>(control[1]) * 300L - 3600;
    const long end = start + 86400 - static_cast<unsigned char>(control[2]) * 300L;
    const int r = lr_init(kind == 2 ? "d1" : "s1", kind, start, end);
    fuzz::check(r == 0 || r == -1 || r == -4, "lr_init answers an unknown code");
    if (r != 0) return;
    const long count = lr_numlrec();
    fuzz::check(count >= 0 && count <= static_cast<long>(parts[2].size() / 20),
                "more records numbered than entries");
    long reads = 0;
    loghdr h{};
    while (char* body = lr_read(&h)) {
        fuzz::check(++reads <= count, "more records read than numbered");
        fuzz::check(std::strlen(body) < parts[1].size(), "a body outside the log");
        fuzz::check(std::strlen(h.key) <= 10 && std::strlen(h.ident) <= 8 && std::strlen(h.node) <= 8,
                    "a header field overruns");
    }
    const long t = start + static_cast<unsigned char>(control[3]) * 331L;
    if (lr_tseek(t) > 0) fuzz::check(lr_curlrec() >= 0 && lr_curlrec() <= count, "a time seek outside");
    (void)lr_read(nullptr);
    if (parts[2].size() >= 10) {
        if (lr_sseek(fuzz::cstr(parts[2].substr(0, 10)).c_str()) > 0)
            fuzz::check(lr_curlrec() >= 0 && lr_curlrec() < count, "a key seek outside");
        (void)lr_read(nullptr);
    }
    for (int how = 0; how < 3; ++how) {
        if (lr_rseek(static_cast<signed char>(control[1]) % 4, how) > 0)
            fuzz::check(lr_curlrec() >= 0 && lr_curlrec() < count, "a number seek outside");
        (void)lr_read(nullptr);
    }
}

void alarmStore(const Root& root, const std::string& text) {
    const auto parts = fuzz::split(text, '\x01', 4);
    const std::string dir = root.str() + "/alarms/displays/d1";
    write(dir + "/Links", parts[0]);
    write(dir + "/200913.Log", parts[1]);
    write(dir + "/200913.I1", parts[2]);
    write(dir + "/200913.I2", parts[3]);
    bt_drop_list();
    const int h = alr_open("d1");
    fuzz::check(h >= 0, "a display with a folder does not open");
    (void)alr_count(h);
    (void)alr_first(h);
    alr_ref* r = alr_top(h);
    for (int steps = 0; r && steps < 64; ++steps) {
        alr_ref cur = *r;
        char t1[16], t2[1], t3[64], ann[256];
        alr_hdr hd{};
        (void)alr_read(h, &cur, &hd, t1, sizeof t1, t2, sizeof t2, t3, 0, "+", ann, sizeof ann);
        for (int which = 1; which <= 4; ++which) (void)alr_msglen(&cur, nullptr, which);
        alr_anncur cursor{};
        char* note = alr_firstann(&cur, &cursor);
        for (int n = 0; note && n < 16; ++n) {
            std::free(note);
            note = alr_nextann(&cursor);
        }
        std::free(note);
        r = alr_pred(&cur);
    }
    alr_pos pos{kDay, 0};
    for (int n = 0; n < 64 && alr_seq(&pos, h); ++n) {
    }
    if (alr_ref* top = alr_top(h)) {
        alr_ref t = *top;
        (void)alr_ann(&t, "note");
        (void)alr_ack(&t);
    }
    if (alr_ref* posted = alr_post(h, "x", "y", "z", 3)) {
        const alr_ref p = *posted;
        alr_ref* top = alr_top(h);
        fuzz::check(top && top->offset == p.offset && top->day == p.day,
                    "a posted alarm is not the top");
    }
    alr_close_all();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    const std::string text = fuzz::text(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0: records(text); return 0;
        case 3: expression(text); return 0;
        default: break;
    }
    const Root root;
    switch (data[0] % 7) {
        case 1: zones(root, text); break;
        case 2: patternFile(root, text); break;
        case 5: dayLog(root, text); break;
        case 6: alarmStore(root, text); break;
        default: panel(root, text); break;
    }
    return 0;
}
