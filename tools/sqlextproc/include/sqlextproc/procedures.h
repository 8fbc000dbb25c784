// The bodies of libsqlextproc's database functions in plain C++: each takes its arguments
// as views (a value and a null flag) and answers a value or null, plus what becomes of the
// session's error text. They keep no state, except the pattern cache of matchesRE, and
// touch no server interface; the glue (glue/pgglue.cpp) turns database arguments into
// views and answers into database results.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sqlextproc/ocicontext.h"

template <class charT>
class RWTRegex;

namespace sqlextproc {

// An argument as the database passed it. A null argument carries 0 (or an empty text),
// never the unspecified bytes of its slot.
template <class T>
struct Arg {
    T value{};
    bool null = false;
};
using IntArg = Arg<int>;
using DoubleArg = Arg<double>;
using TextArg = Arg<std::string_view>;

template <class T>
Arg<T> nullArg() {
    return Arg<T>{T{}, true};
}

// A procedure's answer: the value (nullopt: the SQL null) and the error text to set
// (nullopt: leave it as it is; "": clear it).
template <class T>
struct Answer {
    std::optional<T> value;
    std::optional<std::string> errorText;
};

// One Kaufman-Roberts class slot: traffic and service class.
struct ClassSlot {
    DoubleArg traffic = nullArg<double>();
    IntArg serviceClass = nullArg<int>();
};
constexpr int kClassSlots = 12;
using ClassSlots = std::array<ClassSlot, kClassSlots>;

// The number of classes the slots describe: the highest present slot; a slot is present
// with a traffic, or with only a service class directly after a present slot (or first).
int countClasses(const ClassSlots& slots);

// Erlang B and Poisson, offered traffic.
Answer<double> cv_erlangb_gos(IntArg circuits, DoubleArg offered);
Answer<int> cv_erlangb_circuits(DoubleArg gos, DoubleArg offered);
Answer<double> cv_erlangb_traffic(IntArg circuits, DoubleArg gos);
Answer<double> cv_erlangb_capacity(IntArg circuits, DoubleArg gos);
Answer<double> cv_poisson_gos(IntArg circuits, DoubleArg offered);
Answer<int> cv_poisson_circuits(DoubleArg gos, DoubleArg offered);
Answer<double> cv_poisson_traffic(IntArg circuits, DoubleArg gos);
Answer<double> cv_poisson_capacity(IntArg circuits, DoubleArg gos);
// Erlang B and Poisson, carried traffic.
Answer<double> cv_erlangb_gos_c(IntArg circuits, DoubleArg carried);
Answer<double> cv_erlangb_offered_c(IntArg circuits, DoubleArg carried);
Answer<int> cv_erlangb_required_c(IntArg circuits, DoubleArg carried, DoubleArg gos);
Answer<double> cv_poisson_gos_c(IntArg circuits, DoubleArg carried);
Answer<double> cv_poisson_offered_c(IntArg circuits, DoubleArg carried);
Answer<int> cv_poisson_required_c(IntArg circuits, DoubleArg carried, DoubleArg gos);
// Erlang C.
Answer<double> cv_erlangc_delay_all(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2);
Answer<double> cv_erlangc_delay_delayed(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2);
Answer<double> cv_erlangc_delay_paccept(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2);
Answer<double> cv_erlangc_delay_punaccept(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2);
Answer<double> cv_erlangc_offered(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2);
Answer<double> cv_erlangc_carried(IntArg n, DoubleArg a, DoubleArg t1, DoubleArg t2);
Answer<int> cv_erlangc_circuits(DoubleArg acar, DoubleArg pt, DoubleArg t1, DoubleArg t2);
// Engset and binomial.
Answer<double> cv_engset_gos(IntArg servers, IntArg sources, DoubleArg traffic);
Answer<double> cv_binomial_gos(IntArg servers, IntArg sources, DoubleArg traffic);
// Kaufman-Roberts.
Answer<int> cv_kaufman_check(const ClassSlots& slots);
Answer<int> cv_kaufman_allC(DoubleArg p, const ClassSlots& slots);
Answer<int> cv_kaufman_minC(IntArg idx, DoubleArg p, const ClassSlots& slots);
Answer<double> cv_kaufman_PB(IntArg idx, IntArg C, const ClassSlots& slots);
Answer<double> cv_kaufman_maxPB(IntArg C, const ClassSlots& slots);

// The compiled pattern of the last matchesRE call (one per session).
class PatternCache {
  public:
    PatternCache();
    ~PatternCache();
    PatternCache(const PatternCache&) = delete;
    PatternCache& operator=(const PatternCache&) = delete;

    // The compiled pattern, compiling it when it differs from the cached one; null when it
    // does not compile (the cache is then empty).
    const RWTRegex<char>* compiled(std::string_view pattern);
    // How many patterns were compiled so far.
    long compiles() const { return _compiles; }

  private:
    std::optional<std::string> _saveExp;
    std::unique_ptr<RWTRegex<char>> _savePattern;
    long _compiles = 0;
};
PatternCache& sessionPatternCache();

// The plain string functions: -1 for bad input (a null text or pattern, a null or
// negative start, a pattern that does not compile).
int matchesRE(PatternCache& cache, TextArg text, TextArg pattern, IntArg start);
int firstIndex(TextArg text, TextArg sub, IntArg start);
int lastIndex(TextArg text, TextArg sub, IntArg start);
// The string procedures leave the error text alone on success.
Answer<std::string> cv_string_reverse(TextArg input);
Answer<std::string> cv_string_tokenize(TextArg input, TextArg token, IntArg pos, IntArg merge);

const char* getVersion();
// The banner, formatted on the first call.
const char* getVersionString();

// What the glue hands to the server: a plain record, no C++ object left alive.
struct NumberOut {
    bool null;
    double value;
};
struct IntOut {
    bool null;
    int value;
};
// The text in call memory (data null with null false: the call memory ran out; the
// error is raised).
struct TextOut {
    bool null;
    const char* data;
    size_t length;
};

// Sets the session's error text as an answer says; never throws.
void applyErrorText(const std::optional<std::string>& text) noexcept;
// A body's exception: "Internal error".
void internalError() noexcept;

// Run a body and hand back its answer as a plain record, the error text applied. A
// caught exception gives "Internal error" and null. Every C++ object of the body is gone
// when these return.
template <class Body>
NumberOut runNumber(Body&& body) noexcept {
    try {
        Answer<double> a = body();
        applyErrorText(a.errorText);
        return a.value ? NumberOut{false, *a.value} : NumberOut{true, 0.0};
    } catch (...) {
        internalError();
        return {true, 0.0};
    }
}
template <class Body>
IntOut runInt(Body&& body) noexcept {
    try {
        Answer<int> a = body();
        applyErrorText(a.errorText);
        return a.value ? IntOut{false, *a.value} : IntOut{true, 0};
    } catch (...) {
        internalError();
        return {true, 0};
    }
}
// The text goes into the call's memory; when that runs out the database error is raised
// (after the call) and the data is null.
TextOut copyToCall(OCIExtProcContext* ctx, const std::string& text) noexcept;
template <class Body>
TextOut runText(OCIExtProcContext* ctx, Body&& body) noexcept {
    try {
        Answer<std::string> a = body();
        applyErrorText(a.errorText);
        if (!a.value) return {true, nullptr, 0};
        return copyToCall(ctx, *a.value);
    } catch (...) {
        internalError();
        return {true, nullptr, 0};
    }
}
// A plain function answering -1 on an exception.
template <class Body>
int runPlain(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return -1;
    }
}

}  // namespace sqlextproc
