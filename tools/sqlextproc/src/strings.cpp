// The string and regular-expression functions, and the version texts.
#include <array>
#include <cstdio>
#include <cstring>

#include "kit/regexp.h"
#include "sqlextproc/ocicontext.h"
#include "sqlextproc/procedures.h"
#include "sysutil/version.h"

namespace sqlextproc {

PatternCache::PatternCache() = default;
PatternCache::~PatternCache() = default;

const RWTRegex<char>* PatternCache::compiled(std::string_view pattern) {
    if (_saveExp && *_saveExp == pattern) return _savePattern.get();
    _saveExp.reset();
    _savePattern.reset();
    ++_compiles;
    // The kit bounds the pattern's length and refuses back-references: patterns come
    // from any database user, and matching stays linear in the text.
    auto re = std::make_unique<RWTRegex<char>>(RWCString(pattern.data(), pattern.size()));
    if (re->status() != RWTRegex<char>::OK) return nullptr;
    _savePattern = std::move(re);
    _saveExp.emplace(pattern);
    return _savePattern.get();
}

PatternCache& sessionPatternCache() {
    static PatternCache cache;
    return cache;
}

int matchesRE(PatternCache& cache, TextArg text, TextArg pattern, IntArg start) {
    if (text.null || pattern.null || start.null || start.value < 0) return -1;
    const RWTRegex<char>* re = cache.compiled(pattern.value);
    if (!re) return -1;
    const size_t at = static_cast<size_t>(start.value);
    // A start beyond the text finds nothing.
    if (at > text.value.size()) return 0;
    const RWCString subject(text.value.data(), text.value.size());
    return re->matchAt(subject, at) != RW_NPOS ? 1 : 0;
}

int firstIndex(TextArg text, TextArg sub, IntArg start) {
    if (text.null || sub.null || start.null || start.value < 0) return -1;
    if (sub.value.empty()) return 0;
    const std::string_view t = text.value;
    const uint64_t from = static_cast<uint64_t>(start.value);
    // In 64 bits: start plus the length cannot wrap.
    if (from + sub.value.size() > t.size()) return -1;
    const size_t at = t.find(sub.value, static_cast<size_t>(from));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int lastIndex(TextArg text, TextArg sub, IntArg start) {
    if (text.null || sub.null || start.null || start.value < 0) return -1;
    const std::string_view t = text.value;
    if (sub.value.empty()) return static_cast<int>(t.size());
    if (sub.value.size() > t.size()) return -1;
    const size_t at = t.rfind(sub.value, static_cast<size_t>(start.value));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

Answer<std::string> cv_string_reverse(TextArg input) {
    if (input.null) return {std::nullopt, std::string("input is null")};
    return {std::string(input.value.rbegin(), input.value.rend()), std::nullopt};
}

Answer<std::string> cv_string_tokenize(TextArg input, TextArg token, IntArg pos, IntArg merge) {
    if (input.null) return {std::nullopt, std::string("input is null")};
    if (token.null) return {std::nullopt, std::string("token is null")};
    if (pos.null) return {std::nullopt, std::string("pos is null")};
    const bool merging = merge.null || merge.value != 0;
    std::array<bool, 256> separator{};
    for (const char c : token.value) separator[static_cast<unsigned char>(c)] = true;
    const std::string_view in = input.value;
    const auto isSeparator = [&](size_t i) { return separator[static_cast<unsigned char>(in[i])]; };

    long counter = 1;
    std::optional<size_t> begin;
    if (pos.value == 1) begin = 0;
    size_t end = in.size();
    size_t i = 0;
    while (i < in.size()) {
        if (!isSeparator(i)) {
            ++i;
            continue;
        }
        if (counter == pos.value) {
            end = i;
            break;
        }
        ++counter;
        ++i;
        if (merging)
            while (i < in.size() && isSeparator(i)) ++i;
        if (counter == pos.value) begin = i;
    }
    if (!begin) return {std::nullopt, std::string("position not found")};
    if (end <= *begin) return {std::nullopt, std::string("NULL token found")};
    return {std::string(in.substr(*begin, end - *begin)), std::nullopt};
}

const char* getVersion() {
    return "8.0.7.10.01";
}

const char* getVersionString() {
    static char banner[512];
    static bool built = false;
    if (!built) {
        const RWCString text = versionString("libsqlextproc.so", "%b %e %Y %H:%M:%S");
        std::snprintf(banner, 511, "%s", text.data());
        built = true;
    }
    return banner;
}

void applyErrorText(const std::optional<std::string>& text) noexcept {
    if (!text) return;
    try {
        OciContext::setStaticErrorString(text->c_str());
    } catch (...) {
        OciContext::setStaticErrorString(nullptr);
    }
}

void internalError() noexcept {
    try {
        OciContext::setStaticErrorString("Internal error");
    } catch (...) {
        OciContext::setStaticErrorString(nullptr);
    }
}

TextOut copyToCall(OCIExtProcContext* ctx, const std::string& text) noexcept {
    if (text.empty()) return {false, "", 0};
    const size_t n = text.size();
    if (n + 1 > 0xffffffffu) return {false, nullptr, 0};
    char* memory = static_cast<char*>(OciContext::ctxAllocMemory(ctx, static_cast<unsigned>(n + 1)));
    if (!memory) return {false, nullptr, 0};
    std::memcpy(memory, text.data(), n);
    memory[n] = '\0';
    return {false, memory, n};
}

}  // namespace sqlextproc
