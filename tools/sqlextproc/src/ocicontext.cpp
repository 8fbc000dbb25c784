// The call context: error text, call memory and raised errors of the session.
#include "sqlextproc/ocicontext.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

// One backend serves one session, so process-wide is per session.
std::optional<std::string> errorText;
OciContext::Allocator allocator = nullptr;

struct Raised {
    bool pending = false;
    int code = 0;
    char text[256] = {};
};
Raised raised;

}  // namespace

OciContext::OciContext(OCIExtProcContext* ctx) : extProcContext(ctx) {
    if (ctx) internal = getContext(ctx);
}

void OciContext::raiseError(int code, const char* text) const {
    ctxRaiseError(extProcContext, code, text);
}

void* OciContext::allocMemory(unsigned size) const {
    return ctxAllocMemory(extProcContext, size);
}

const char* OciContext::getStaticErrorString() {
    return errorText ? errorText->c_str() : nullptr;
}

void OciContext::setStaticErrorString(const char* text) {
    if (!text) {
        errorText.reset();
        return;
    }
    errorText.emplace(text);
}

void OciContext::clearStaticErrorString() {
    errorText.emplace();
}

void* OciContext::ctxAllocMemory(OCIExtProcContext* ctx, unsigned size) {
    if (!ctx || !allocator) return nullptr;
    void* memory = allocator(ctx, size);
    if (!memory) ctxRaiseError(ctx, 20000, "OCI Memory allocation failed.");
    return memory;
}

OciContext::OciContextInternal* OciContext::getContext(OCIExtProcContext* ctx) {
    if (!ctx) return nullptr;
    // One record per session, holding the context of the call that made it.
    static OciContextInternal record{ctx};
    return &record;
}

void OciContext::ctxRaiseError(OCIExtProcContext* ctx, int code, const char* text) {
    if (!ctx || !text || raised.pending) return;
    raised.pending = true;
    raised.code = code;
    std::snprintf(raised.text, sizeof raised.text, "%s", text);
}

void OciContext::installServer(Allocator alloc) {
    allocator = alloc;
}

bool OciContext::takeRaisedError(int& code, const char*& text) {
    if (!raised.pending) return false;
    raised.pending = false;
    code = raised.code;
    text = raised.text;
    return true;
}
