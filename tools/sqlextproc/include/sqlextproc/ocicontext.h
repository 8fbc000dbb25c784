// The context of one database call into libsqlextproc: call memory, raising a database
// error, null indicators and the session's error text. The server side is installed by the
// module's glue (installServer); without it (unit tests) there is no call memory and
// raising does nothing.
//
// A raised error is only recorded here: the glue raises it in the server once the
// procedure has returned, so that the server's non-local exit never crosses C++ frames.
#pragma once

#include <cstddef>

// The server's call handle, opaque here.
struct OCIExtProcContext;
using OCIInd = short;

class OciContext {
  public:
    // The session's handles have no counterpart in this server: the record stays empty,
    // and its four failures ("OCI Connect failed.", "OCI Context failed.", "OCI Allocation
    // failed.", "OCI SetValue failed.") cannot happen.
    struct OciContextInternal {
        OCIExtProcContext* extProcContext = nullptr;
    };

    explicit OciContext(OCIExtProcContext* ctx);
    ~OciContext() = default;

    bool valid() const { return internal != nullptr; }
    void raiseError(int code, const char* text) const;
    void* allocMemory(unsigned size) const;

    static bool isIndicatorNull(OCIInd indicator) { return indicator == -1; }
    static void setIndicatorNull(OCIInd* indicator) {
        if (indicator) *indicator = -1;
    }
    static void setIndicatorNonNull(OCIInd* indicator) {
        if (indicator) *indicator = 0;
    }

    // The error text of the session's last procedure: null before any procedure set or
    // cleared it. The text is owned here (a copy of what was set).
    static const char* getStaticErrorString();
    static void setStaticErrorString(const char* text);
    static void clearStaticErrorString();

    static void* ctxAllocMemory(OCIExtProcContext* ctx, unsigned size);
    static OciContextInternal* getContext(OCIExtProcContext* ctx);
    static void ctxRaiseError(OCIExtProcContext* ctx, int code, const char* text);

    // The server's side: call memory that answers null when exhausted (never raises).
    using Allocator = void* (*)(OCIExtProcContext*, size_t);
    static void installServer(Allocator alloc);
    // The error raised during the call, taken once: false when none was.
    static bool takeRaisedError(int& code, const char*& text);

  private:
    OciContextInternal* internal = nullptr;
    OCIExtProcContext* extProcContext = nullptr;
};
