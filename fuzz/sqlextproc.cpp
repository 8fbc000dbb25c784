// The database functions' bodies with random arguments: the first bytes choose each
// argument's null flag and value (integers over the whole range, doubles as raw bits:
// NaN, infinities, negatives), the rest is split into texts. No body may crash, hang or
// answer a value together with a null.
#include <cstring>
#include <string>

#include "fuzzinput.h"
#include "sqlextproc/procedures.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    template <class T>
    T take() {
        T v{};
        const size_t k = n < sizeof v ? n : sizeof v;
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
    sqlextproc::IntArg i() {
        const bool null = take<uint8_t>() & 1;
        const int v = take<int>();
        // Big counts only now and then: the searches are bounded but not free.
        return {null ? 0 : (v & 0x100) ? v : v % 200, null};
    }
    sqlextproc::DoubleArg d() {
        const bool null = take<uint8_t>() & 1;
        const double v = take<double>();
        return {null ? 0.0 : v, null};
    }
};

template <class T>
void sane(const sqlextproc::Answer<T>& a) {
    fuzz::check(a.value || a.errorText, "a null answer without a reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sqlextproc;
    if (size > 4096) return 0;
    Reader r{data, size};
    const uint8_t which = r.take<uint8_t>();
    switch (which % 12) {
        case 0: sane(cv_erlangb_gos(r.i(), r.d())); break;
        case 1: sane(cv_erlangb_circuits(r.d(), r.d())); break;
        case 2: sane(cv_poisson_traffic(r.i(), r.d())); break;
        case 3: sane(cv_erlangb_required_c(r.i(), r.d(), r.d())); break;
        case 4: sane(cv_erlangc_delay_all(r.i(), r.d(), r.d(), r.d())); break;
        case 5: sane(cv_engset_gos(r.i(), r.i(), r.d())); break;
        case 6: sane(cv_binomial_gos(r.i(), r.i(), r.d())); break;
        case 7:
        case 8: {
            ClassSlots s;
            for (ClassSlot& c : s) {
                c.traffic = r.d();
                c.serviceClass = r.i();
            }
            const IntArg idx = r.i();
            const IntArg cap = r.i();
            (void)cv_kaufman_check(s);
            if (which % 12 == 7) {
                sane(cv_kaufman_PB(idx, cap, s));
            } else {
                sane(cv_kaufman_maxPB(cap, s));
            }
            break;
        }
        default: {
            const IntArg a = r.i();
            const IntArg b = r.i();
            const auto parts = fuzz::split(fuzz::text(r.p, r.n), '\n', 3);
            const TextArg t0{parts[0], false}, t1{parts[1], false}, t2{parts[2], false};
            (void)matchesRE(sessionPatternCache(), t0, t1, a);
            const int first = firstIndex(t0, t1, a);
            const int last = lastIndex(t0, t1, a);
            fuzz::check(first <= static_cast<int>(t0.value.size()) && last <= static_cast<int>(t0.value.size()),
                        "a position beyond the text");
            const auto field = cv_string_tokenize(t0, t2, b, a);
            sane(field);
            if (field.value) fuzz::check(field.value->size() <= t0.value.size(), "a field longer than the input");
            const auto rev = cv_string_reverse(t0);
            fuzz::check(rev.value && rev.value->size() == t0.value.size(), "reverse changed the length");
        }
    }
    return 0;
}
