// The module's face to the PostgreSQL server: one version-1 function per procedure. The
// only file that includes the server's headers.
//
// The server leaves an error by a non-local jump, which must not cross a C++ frame with a
// live object: every server call that can raise (detoasting an argument, building a text
// result, raising an error) runs here, in frames that hold only plain values, before or
// after the procedure bodies, which answer plain records.
#include "sqlextproc/ocicontext.h"
#include "sqlextproc/procedures.h"

extern "C" {
#include "postgres.h"
#include "fmgr.h"
#include "utils/builtins.h"
#include "utils/palloc.h"
}

extern "C" {
PG_MODULE_MAGIC;
}

using namespace sqlextproc;

namespace {

OCIExtProcContext* contextOf(FunctionCallInfo fcinfo) {
    return reinterpret_cast<OCIExtProcContext*>(fcinfo);
}

void* callMemory(OCIExtProcContext*, size_t size) {
    // Freed by the server with the call's memory context; null when exhausted.
    return palloc_extended(size, MCXT_ALLOC_NO_OOM);
}

// A null argument's datum is no value: its view carries 0.
IntArg intArg(FunctionCallInfo fcinfo, int i) {
    if (i >= PG_NARGS() || PG_ARGISNULL(i)) return IntArg{0, true};
    return IntArg{PG_GETARG_INT32(i), false};
}
DoubleArg doubleArg(FunctionCallInfo fcinfo, int i) {
    if (i >= PG_NARGS() || PG_ARGISNULL(i)) return DoubleArg{0.0, true};
    return DoubleArg{PG_GETARG_FLOAT8(i), false};
}
// The text's bytes as they are (the database's encoding); detoasting may raise, which is
// why it happens before any body runs.
TextArg textArg(FunctionCallInfo fcinfo, int i) {
    if (i >= PG_NARGS() || PG_ARGISNULL(i)) return TextArg{std::string_view(), true};
    text* t = PG_GETARG_TEXT_PP(i);
    return TextArg{std::string_view(VARDATA_ANY(t), VARSIZE_ANY_EXHDR(t)), false};
}

ClassSlots slotsFrom(FunctionCallInfo fcinfo, int first) {
    ClassSlots slots;
    for (int k = 0; k < kClassSlots; ++k) {
        slots[static_cast<size_t>(k)].traffic = doubleArg(fcinfo, first + 2 * k);
        slots[static_cast<size_t>(k)].serviceClass = intArg(fcinfo, first + 2 * k + 1);
    }
    return slots;
}

// An error raised during the call reaches the server now: SQLSTATE U0000 (read back by
// the clients as ORA-20000).
void raisePending() {
    int code = 0;
    const char* message = nullptr;
    if (OciContext::takeRaisedError(code, message)) {
        ereport(ERROR, (errcode(MAKE_SQLSTATE('U', '0', '0', '0', '0')), errmsg("%s", message)));
    }
}

Datum numberResult(FunctionCallInfo fcinfo, NumberOut out) {
    raisePending();
    if (out.null) PG_RETURN_NULL();
    PG_RETURN_FLOAT8(out.value);
}
Datum intResult(FunctionCallInfo fcinfo, IntOut out) {
    raisePending();
    if (out.null) PG_RETURN_NULL();
    PG_RETURN_INT32(out.value);
}
Datum textResult(FunctionCallInfo fcinfo, TextOut out) {
    raisePending();
    if (out.null || !out.data) PG_RETURN_NULL();
    PG_RETURN_TEXT_P(cstring_to_text_with_len(out.data, static_cast<int>(out.length)));
}
Datum cstringResult(FunctionCallInfo fcinfo, const char* text) {
    if (!text) PG_RETURN_NULL();
    PG_RETURN_TEXT_P(cstring_to_text(text));
}

}  // namespace

extern "C" {

void _PG_init(void);
void _PG_init(void) {
    OciContext::installServer(&callMemory);
}

#define SQLEXTPROC_FUNCTION(name) \
    PG_FUNCTION_INFO_V1(name);    \
    Datum name(PG_FUNCTION_ARGS)

// Traffic procedures with two arguments: (int, double) or (double, double).
#define SQLEXTPROC_ID(name, kind)                                                             \
    SQLEXTPROC_FUNCTION(name) {                                                               \
        const IntArg a = intArg(fcinfo, 0);                                                   \
        const DoubleArg b = doubleArg(fcinfo, 1);                                             \
        return kind##Result(fcinfo, run##kind##Body([&] { return sqlextproc::name(a, b); })); \
    }
#define SQLEXTPROC_DD(name, kind)                                                             \
    SQLEXTPROC_FUNCTION(name) {                                                               \
        const DoubleArg a = doubleArg(fcinfo, 0);                                             \
        const DoubleArg b = doubleArg(fcinfo, 1);                                             \
        return kind##Result(fcinfo, run##kind##Body([&] { return sqlextproc::name(a, b); })); \
    }
#define SQLEXTPROC_IDD(name, kind)                                                                \
    SQLEXTPROC_FUNCTION(name) {                                                                   \
        const IntArg a = intArg(fcinfo, 0);                                                       \
        const DoubleArg b = doubleArg(fcinfo, 1);                                                 \
        const DoubleArg c = doubleArg(fcinfo, 2);                                                 \
        return kind##Result(fcinfo, run##kind##Body([&] { return sqlextproc::name(a, b, c); })); \
    }
#define SQLEXTPROC_IIDD_ERLANGC(name)                                                            \
    SQLEXTPROC_FUNCTION(name) {                                                                  \
        const IntArg n = intArg(fcinfo, 0);                                                      \
        const DoubleArg a = doubleArg(fcinfo, 1);                                                \
        const DoubleArg t1 = doubleArg(fcinfo, 2);                                               \
        const DoubleArg t2 = doubleArg(fcinfo, 3);                                               \
        return numberResult(fcinfo, runNumber([&] { return sqlextproc::name(n, a, t1, t2); })); \
    }
#define SQLEXTPROC_IID(name)                                                                 \
    SQLEXTPROC_FUNCTION(name) {                                                              \
        const IntArg servers = intArg(fcinfo, 0);                                            \
        const IntArg sources = intArg(fcinfo, 1);                                            \
        const DoubleArg traffic = doubleArg(fcinfo, 2);                                      \
        return numberResult(fcinfo,                                                          \
                            runNumber([&] { return sqlextproc::name(servers, sources, traffic); })); \
    }
#define runnumberBody runNumber
#define runintBody runInt

SQLEXTPROC_ID(cv_erlangb_gos, number)
SQLEXTPROC_DD(cv_erlangb_circuits, int)
SQLEXTPROC_ID(cv_erlangb_traffic, number)
SQLEXTPROC_ID(cv_erlangb_capacity, number)
SQLEXTPROC_ID(cv_poisson_gos, number)
SQLEXTPROC_DD(cv_poisson_circuits, int)
SQLEXTPROC_ID(cv_poisson_traffic, number)
SQLEXTPROC_ID(cv_poisson_capacity, number)
SQLEXTPROC_ID(cv_erlangb_gos_c, number)
SQLEXTPROC_ID(cv_erlangb_offered_c, number)
SQLEXTPROC_IDD(cv_erlangb_required_c, int)
SQLEXTPROC_ID(cv_poisson_gos_c, number)
SQLEXTPROC_ID(cv_poisson_offered_c, number)
SQLEXTPROC_IDD(cv_poisson_required_c, int)
SQLEXTPROC_IIDD_ERLANGC(cv_erlangc_delay_all)
SQLEXTPROC_IIDD_ERLANGC(cv_erlangc_delay_delayed)
SQLEXTPROC_IIDD_ERLANGC(cv_erlangc_delay_paccept)
SQLEXTPROC_IIDD_ERLANGC(cv_erlangc_delay_punaccept)
SQLEXTPROC_IIDD_ERLANGC(cv_erlangc_offered)
SQLEXTPROC_IIDD_ERLANGC(cv_erlangc_carried)
SQLEXTPROC_IID(cv_engset_gos)
SQLEXTPROC_IID(cv_binomial_gos)

SQLEXTPROC_FUNCTION(cv_erlangc_circuits) {
    const DoubleArg acar = doubleArg(fcinfo, 0);
    const DoubleArg pt = doubleArg(fcinfo, 1);
    const DoubleArg t1 = doubleArg(fcinfo, 2);
    const DoubleArg t2 = doubleArg(fcinfo, 3);
    return intResult(fcinfo, runInt([&] { return sqlextproc::cv_erlangc_circuits(acar, pt, t1, t2); }));
}

SQLEXTPROC_FUNCTION(cv_kaufman_check) {
    const ClassSlots slots = slotsFrom(fcinfo, 0);
    return intResult(fcinfo, runInt([&] { return sqlextproc::cv_kaufman_check(slots); }));
}
SQLEXTPROC_FUNCTION(cv_kaufman_allC) {
    const DoubleArg p = doubleArg(fcinfo, 0);
    const ClassSlots slots = slotsFrom(fcinfo, 1);
    return intResult(fcinfo, runInt([&] { return sqlextproc::cv_kaufman_allC(p, slots); }));
}
SQLEXTPROC_FUNCTION(cv_kaufman_minC) {
    const IntArg idx = intArg(fcinfo, 0);
    const DoubleArg p = doubleArg(fcinfo, 1);
    const ClassSlots slots = slotsFrom(fcinfo, 2);
    return intResult(fcinfo, runInt([&] { return sqlextproc::cv_kaufman_minC(idx, p, slots); }));
}
SQLEXTPROC_FUNCTION(cv_kaufman_PB) {
    const IntArg idx = intArg(fcinfo, 0);
    const IntArg c = intArg(fcinfo, 1);
    const ClassSlots slots = slotsFrom(fcinfo, 2);
    return numberResult(fcinfo, runNumber([&] { return sqlextproc::cv_kaufman_PB(idx, c, slots); }));
}
SQLEXTPROC_FUNCTION(cv_kaufman_maxPB) {
    const IntArg c = intArg(fcinfo, 0);
    const ClassSlots slots = slotsFrom(fcinfo, 1);
    return numberResult(fcinfo, runNumber([&] { return sqlextproc::cv_kaufman_maxPB(c, slots); }));
}

SQLEXTPROC_FUNCTION(matchesRE) {
    const TextArg text = textArg(fcinfo, 0);
    const TextArg pattern = textArg(fcinfo, 1);
    const IntArg start = intArg(fcinfo, 2);
    PG_RETURN_INT32(runPlain([&] { return sqlextproc::matchesRE(sessionPatternCache(), text, pattern, start); }));
}
SQLEXTPROC_FUNCTION(firstIndex) {
    const TextArg text = textArg(fcinfo, 0);
    const TextArg sub = textArg(fcinfo, 1);
    const IntArg start = intArg(fcinfo, 2);
    PG_RETURN_INT32(runPlain([&] { return sqlextproc::firstIndex(text, sub, start); }));
}
SQLEXTPROC_FUNCTION(lastIndex) {
    const TextArg text = textArg(fcinfo, 0);
    const TextArg sub = textArg(fcinfo, 1);
    const IntArg start = intArg(fcinfo, 2);
    PG_RETURN_INT32(runPlain([&] { return sqlextproc::lastIndex(text, sub, start); }));
}
SQLEXTPROC_FUNCTION(cv_string_reverse) {
    const TextArg input = textArg(fcinfo, 0);
    OCIExtProcContext* ctx = contextOf(fcinfo);
    return textResult(fcinfo, runText(ctx, [&] { return sqlextproc::cv_string_reverse(input); }));
}
SQLEXTPROC_FUNCTION(cv_string_tokenize) {
    const TextArg input = textArg(fcinfo, 0);
    const TextArg token = textArg(fcinfo, 1);
    const IntArg pos = intArg(fcinfo, 2);
    const IntArg merge = intArg(fcinfo, 3);
    OCIExtProcContext* ctx = contextOf(fcinfo);
    return textResult(fcinfo,
                      runText(ctx, [&] { return sqlextproc::cv_string_tokenize(input, token, pos, merge); }));
}

SQLEXTPROC_FUNCTION(getVersion) {
    return cstringResult(fcinfo, sqlextproc::getVersion());
}
SQLEXTPROC_FUNCTION(getVersionString) {
    const char* banner = nullptr;
    try {
        banner = sqlextproc::getVersionString();
    } catch (...) {
        OciContext::ctxRaiseError(contextOf(fcinfo), 20000, "Internal error");
    }
    raisePending();
    return cstringResult(fcinfo, banner);
}
SQLEXTPROC_FUNCTION(getErrorString) {
    return cstringResult(fcinfo, OciContext::getStaticErrorString());
}

}  // extern "C"
