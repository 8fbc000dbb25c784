// The traffic procedures: null checks in each procedure's own order, one library
// operation, and the result checks.
#include <initializer_list>
#include <utility>

#include "sqlextproc/procedures.h"
#include "traffic/gos.h"
#include "trafficmath/trafficmath.h"

namespace sqlextproc {
namespace {

// A null check: the argument's null flag and the message when it is null.
using Check = std::pair<bool, const char*>;

template <class T>
Answer<T> nullWith(const char* text) {
    return Answer<T>{std::nullopt, std::string(text)};
}

// The first null argument's message, if any.
const char* firstNull(std::initializer_list<Check> checks) {
    for (const Check& c : checks)
        if (c.first) return c.second;
    return nullptr;
}

// A library result as an answer: its message on failure; for a double, a value that is no
// usable number is "Result out of range."; otherwise the value, and the text cleared.
template <class T>
Answer<T> finish(const ResultValue<T>& r, bool checkRange) {
    if (r.error) return nullWith<T>(r.message ? r.message : "");
    if constexpr (std::is_same_v<T, double>) {
        if (checkRange && IEEE::uncomputable(r.value)) return nullWith<T>("Result out of range.");
    }
    return Answer<T>{r.value, std::string()};
}

template <class T, class Op>
Answer<T> compute(std::initializer_list<Check> checks, Op op) {
    if (const char* text = firstNull(checks)) return nullWith<T>(text);
    return finish<T>(op(), true);
}

const char* const kCircuits = "Parameter <circuits> is null.";
const char* const kOffered = "Parameter <offered> is null.";
const char* const kGos = "Parameter <gos> is null.";
const char* const kCarried = "Parameter <carried> is null.";

template <class Op>
Answer<double> erlangC(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2, Op op) {
    return compute<double>({{n.null, "Parameter <n> is null."},
                            {a.null, "Parameter <a> is null."},
                            {t1.null, "Parameter <t1> is null."},
                            {t2.null, "Parameter <t2> is null."}},
                           [&] { return op(n.value, a.value, t1.value, t2.value); });
}

const char* const kServers = "Parameter <servers> is null.";
const char* const kSources = "Parameter <sources> is null.";
const char* const kTraffic = "Parameter <traffic> is null.";
const char* const kNoClasses = "No valid class descriptions.";

// The calculator for the slots' classes.
CvKaufmanRoberts calculator(const ClassSlots& slots, int n) {
    CvKaufmanRoberts kr(n);
    for (int i = 0; i < n; ++i) {
        const ClassSlot& s = slots[static_cast<size_t>(i)];
        kr.setTraffic(i, s.traffic.value, s.serviceClass.value);
    }
    return kr;
}

template <class T, class Op>
Answer<T> kaufman(std::initializer_list<Check> checks, const ClassSlots& slots, bool checkRange,
                  Op op) {
    if (const char* text = firstNull(checks)) return nullWith<T>(text);
    const int n = countClasses(slots);
    if (n == 0) return nullWith<T>(kNoClasses);
    const CvKaufmanRoberts kr = calculator(slots, n);
    return finish<T>(op(kr), checkRange);
}

}  // namespace

int countClasses(const ClassSlots& slots) {
    int n = 0;
    bool previous = false;
    for (int k = 1; k <= kClassSlots; ++k) {
        const ClassSlot& s = slots[static_cast<size_t>(k - 1)];
        bool present = !s.traffic.null;
        if (!present && !s.serviceClass.null) present = (k == 1 || previous);
        if (present) n = k;
        previous = present;
    }
    return n;
}

Answer<double> cv_erlangb_gos(IntArg circuits, DoubleArg offered) {
    return compute<double>({{circuits.null, kCircuits}, {offered.null, kOffered}},
                           [&] { return GOS::ErlangB::offered::GOS(circuits.value, offered.value); });
}
Answer<int> cv_erlangb_circuits(DoubleArg gos, DoubleArg offered) {
    return compute<int>({{gos.null, kGos}, {offered.null, kOffered}},
                        [&] { return GOS::ErlangB::offered::Circuits(gos.value, offered.value); });
}
Answer<double> cv_erlangb_traffic(IntArg circuits, DoubleArg gos) {
    return compute<double>({{gos.null, kGos}, {circuits.null, kCircuits}},
                           [&] { return GOS::ErlangB::offered::Offered(circuits.value, gos.value); });
}
Answer<double> cv_erlangb_capacity(IntArg circuits, DoubleArg gos) {
    return compute<double>({{gos.null, kGos}, {circuits.null, kCircuits}},
                           [&] { return GOS::ErlangB::offered::Capacity(circuits.value, gos.value); });
}
Answer<double> cv_poisson_gos(IntArg circuits, DoubleArg offered) {
    return compute<double>({{offered.null, kOffered}, {circuits.null, kCircuits}},
                           [&] { return GOS::Poisson::offered::GOS(circuits.value, offered.value); });
}
Answer<int> cv_poisson_circuits(DoubleArg gos, DoubleArg offered) {
    return compute<int>({{offered.null, kOffered}, {gos.null, kGos}},
                        [&] { return GOS::Poisson::offered::Circuits(gos.value, offered.value); });
}
Answer<double> cv_poisson_traffic(IntArg circuits, DoubleArg gos) {
    return compute<double>({{circuits.null, kCircuits}, {gos.null, kGos}},
                           [&] { return GOS::Poisson::offered::Offered(circuits.value, gos.value); });
}
Answer<double> cv_poisson_capacity(IntArg circuits, DoubleArg gos) {
    return compute<double>({{circuits.null, kCircuits}, {gos.null, kGos}},
                           [&] { return GOS::Poisson::offered::Capacity(circuits.value, gos.value); });
}

Answer<double> cv_erlangb_gos_c(IntArg circuits, DoubleArg carried) {
    return compute<double>({{circuits.null, kCircuits}, {carried.null, kCarried}},
                           [&] { return GOS::ErlangB::carried::GOS(circuits.value, carried.value); });
}
Answer<double> cv_erlangb_offered_c(IntArg circuits, DoubleArg carried) {
    return compute<double>({{circuits.null, kCircuits}, {carried.null, kCarried}},
                           [&] { return GOS::ErlangB::carried::Offered(circuits.value, carried.value); });
}
Answer<int> cv_erlangb_required_c(IntArg circuits, DoubleArg carried, DoubleArg gos) {
    return compute<int>({{circuits.null, kCircuits}, {carried.null, kCarried}, {gos.null, kGos}}, [&] {
        return GOS::ErlangB::carried::Required(circuits.value, carried.value, gos.value);
    });
}
Answer<double> cv_poisson_gos_c(IntArg circuits, DoubleArg carried) {
    return compute<double>({{circuits.null, kCircuits}, {carried.null, kCarried}},
                           [&] { return GOS::Poisson::carried::GOS(circuits.value, carried.value); });
}
Answer<double> cv_poisson_offered_c(IntArg circuits, DoubleArg carried) {
    return compute<double>({{circuits.null, kCircuits}, {carried.null, kCarried}},
                           [&] { return GOS::Poisson::carried::Offered(circuits.value, carried.value); });
}
Answer<int> cv_poisson_required_c(IntArg circuits, DoubleArg carried, DoubleArg gos) {
    return compute<int>({{circuits.null, kCircuits}, {carried.null, kCarried}, {gos.null, kGos}}, [&] {
        return GOS::Poisson::carried::Required(circuits.value, carried.value, gos.value);
    });
}

Answer<double> cv_erlangc_delay_all(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2) {
    return erlangC(n, a, t1, t2, TrafficErlangC::Delay::All);
}
Answer<double> cv_erlangc_delay_delayed(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2) {
    return erlangC(n, a, t1, t2, TrafficErlangC::Delay::Delayed);
}
Answer<double> cv_erlangc_delay_paccept(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2) {
    return erlangC(n, a, t1, t2, TrafficErlangC::DelayProbability::Acceptable);
}
Answer<double> cv_erlangc_delay_punaccept(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2) {
    return erlangC(n, a, t1, t2, TrafficErlangC::DelayProbability::Unacceptable);
}
Answer<double> cv_erlangc_offered(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2) {
    return erlangC(n, a, t1, t2, TrafficErlangC::Offered);
}
Answer<double> cv_erlangc_carried(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2) {
    return erlangC(n, a, t1, t2, TrafficErlangC::Carried);
}
Answer<int> cv_erlangc_circuits(DoubleArg acar, DoubleArg pt, DoubleArg t1, DoubleArg t2) {
    return compute<int>({{acar.null, "Parameter <acar> is null."},
                         {pt.null, "Parameter <pt> is null."},
                         {t1.null, "Parameter <t1> is null."},
                         {t2.null, "Parameter <t2> is null."}},
                        [&] { return TrafficErlangC::Circuits(acar.value, pt.value, t1.value, t2.value); });
}

Answer<double> cv_engset_gos(IntArg servers, IntArg sources, DoubleArg traffic) {
    return compute<double>({{servers.null, kServers}, {sources.null, kSources}, {traffic.null, kTraffic}},
                           [&] { return GOS::Engset::GOS(servers.value, sources.value, traffic.value); });
}
Answer<double> cv_binomial_gos(IntArg servers, IntArg sources, DoubleArg traffic) {
    return compute<double>({{servers.null, kServers}, {sources.null, kSources}, {traffic.null, kTraffic}},
                           [&] { return GOS::Binomial::GOS(servers.value, sources.value, traffic.value); });
}

// The class count, never null; a failed check tells only through the error text, and a
// passed one leaves the text as it was.
Answer<int> cv_kaufman_check(const ClassSlots& slots) {
    const int n = countClasses(slots);
    Answer<int> answer{n, std::nullopt};
    if (n > 0 && !calculator(slots, n).verifyClasses()) answer.errorText = "Class descriptions invalid.";
    return answer;
}
Answer<int> cv_kaufman_allC(DoubleArg p, const ClassSlots& slots) {
    return kaufman<int>({{p.null, "Parameter <p> is null."}}, slots, false,
                        [&](const CvKaufmanRoberts& kr) { return kr.AllC(p.value); });
}
Answer<int> cv_kaufman_minC(IntArg idx, DoubleArg p, const ClassSlots& slots) {
    return kaufman<int>({{p.null, "Parameter <p> is null."}, {idx.null, "Parameter <idx> is null."}}, slots,
                        false, [&](const CvKaufmanRoberts& kr) { return kr.MinC(idx.value, p.value); });
}
Answer<double> cv_kaufman_PB(IntArg idx, IntArg C, const ClassSlots& slots) {
    return kaufman<double>({{C.null, "Parameter <C> is null."}, {idx.null, "Parameter <idx> is null."}}, slots,
                           true, [&](const CvKaufmanRoberts& kr) { return kr.PB(idx.value, C.value); });
}
Answer<double> cv_kaufman_maxPB(IntArg C, const ClassSlots& slots) {
    return kaufman<double>({{C.null, "Parameter <C> is null."}}, slots, true,
                           [&](const CvKaufmanRoberts& kr) { return kr.MaxPB(C.value); });
}

}  // namespace sqlextproc
