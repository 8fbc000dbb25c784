#include "charset/encoding.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>

#include "kitext/exception.h"
#include "tracelog/trace.h"

namespace {
CvEnvironment encodingTrace("CV_TRACE_ENCODING");
const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
}  // namespace

const RWEString CvEncoding::UTF_8("UTF-8");
const RWEString CvEncoding::ISO_8859_1("8859-1");
const RWEString CvEncoding::NONE("NONE");

CvEncodingImpl::~CvEncodingImpl() = default;

long CvEncodingImpl::translate(const char** in, unsigned* inLeft, char** out, unsigned* outLeft) {
    const unsigned n = std::min(*inLeft, *outLeft);
    std::memcpy(*out, *in, n);
    *in += n;
    *out += n;
    *inLeft -= n;
    *outLeft -= n;
    if (*inLeft > 0) {
        _errno = E2BIG;
        return -1;
    }
    return static_cast<long>(n);
}

long CvEncodingImpl::flush(char**, unsigned*) {
    return 0;
}

RWEString CvEncodingImpl::doTranslate(const char* text, int length) {
    const char* in = text ? text : "";
    const size_t total = length < 0 ? std::strlen(in) : static_cast<size_t>(length);
    RWEString result;
    result.str().reserve(total);
    char buf[512];
    auto take = [&](char* end) { result.str().append(buf, static_cast<size_t>(end - buf)); };

    // Convert chunk by chunk, keeping exactly the bytes each step produced.
    unsigned inLeft = static_cast<unsigned>(total);
    for (;;) {
        char* out = buf;
        unsigned outLeft = sizeof buf;
        const long rc = translate(&in, &inLeft, &out, &outLeft);
        take(out);
        if (rc >= 0) break;
        if (_errno != E2BIG) break;
    }
    // End of input: the converter writes what it still holds (a final shift sequence).
    for (;;) {
        char* out = buf;
        unsigned outLeft = sizeof buf;
        const long rc = flush(&out, &outLeft);
        take(out);
        if (rc >= 0 || _errno != E2BIG) break;
    }
    return result;
}

std::unique_ptr<CvEncodingImpl> CvEncodingImpl::create(const RWEString& from, const RWEString& to) {
    if (from == "NONE" && to == "NONE") {
        if (encodingTrace)
            CvTraceStatic::output("CvEncodingImpl::create()", "Creating CvEncodingNone.");
        return std::make_unique<CvEncodingNone>();
    }
    if (from.isNull() && to.isNull()) {
        CvTraceStatic::output("CvEncodingImpl::create()", "No Encoding created.");
        return nullptr;
    }
    if (encodingTrace) {
        RWEString msg("Creating CvICONVEncoding: ");
        msg += from;
        msg += " -> ";
        msg += to;
        CvTraceStatic::output("CvEncodingImpl::create()", msg);
    }
    auto impl = std::make_unique<CvICONVEncoding>(from, to);
    if (impl->valid()) return impl;
    CvTraceStatic::output("CvEncodingImpl::create()", "No Encoding created.");
    return nullptr;
}

RWEString CvEncodingNone::doTranslate(const char* text, int length) {
    if (!text) return RWEString();
    return RWEString(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
}

const RWEString& CvICONVEncoding::synonym(const RWEString& name) {
    // glibc does not know the short name of Latin-1.
    static const RWEString latin1("ISO-8859-1");
    if (name == "8859-1") return latin1;
    return name;
}

CvICONVEncoding::CvICONVEncoding(const RWEString& from, const RWEString& to) : _cd(kInvalid) {
    if (encodingTrace.intValue() > 1) {
        RWEString msg("Opening: ");
        msg += from;
        msg += " -> ";
        msg += to;
        CvTraceStatic::output("CvICONVEncoding::CvICONVEncoding()", msg);
    }
    _cd = iconv_open(synonym(to).data(), synonym(from).data());
}

CvICONVEncoding::~CvICONVEncoding() {
    if (valid()) iconv_close(static_cast<iconv_t>(_cd));
}

bool CvICONVEncoding::valid() {
    return static_cast<iconv_t>(_cd) != kInvalid;
}

void CvICONVEncoding::resetstate() {
    if (valid()) iconv(static_cast<iconv_t>(_cd), nullptr, nullptr, nullptr, nullptr);
}

long CvICONVEncoding::translate(const char** in, unsigned* inLeft, char** out, unsigned* outLeft) {
    size_t il = *inLeft, ol = *outLeft;
    char* ip = const_cast<char*>(*in);
    const size_t rc = iconv(static_cast<iconv_t>(_cd), &ip, &il, out, &ol);
    *in = ip;
    *inLeft = static_cast<unsigned>(il);
    *outLeft = static_cast<unsigned>(ol);
    if (rc != static_cast<size_t>(-1)) return static_cast<long>(rc);
    _errno = errno;
    if (_errno == EILSEQ) {
        resetstate();
        throw CvException("Invalid character sequence occurred.");
    }
    if (_errno == EINVAL) {
        resetstate();
        throw CvException("Incomplete character sequence occurred.");
    }
    return -1;
}

long CvICONVEncoding::flush(char** out, unsigned* outLeft) {
    size_t ol = *outLeft;
    const size_t rc = iconv(static_cast<iconv_t>(_cd), nullptr, nullptr, out, &ol);
    *outLeft = static_cast<unsigned>(ol);
    if (rc != static_cast<size_t>(-1)) return static_cast<long>(rc);
    _errno = errno;
    return -1;
}

CvEncoding::CvEncoding(const RWEString& from, const RWEString& to)
    : _impl(CvEncodingImpl::create(from, to)) {}
CvEncoding::~CvEncoding() = default;

void CvEncoding::set(const RWEString& from, const RWEString& to) {
    _impl.reset();
    _impl = CvEncodingImpl::create(from, to);
}

bool CvEncoding::valid() {
    return _impl && _impl->valid();
}

RWEString CvEncoding::translate(const char* text, int length) {
    if (!_impl) throw CvException("CvEncoding::translate() called with nonexistant encoding.");
    if (!_impl->valid()) throw CvException("CvEncoding::translate() called with invalid encoding.");
    return _impl->doTranslate(text, length);
}

RWEString CvEncoding::translate(const RWEString& text) {
    return translate(text.data(), static_cast<int>(text.length()));
}
