#include "hubcore/querykey.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

struct QueryKey::Digest {
    Digest() : context(EVP_MD_CTX_new()) {
        if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
            EVP_MD_CTX_free(context);
            throw std::runtime_error("QueryKey: the SHA-256 digest is not available");
        }
    }
    ~Digest() { EVP_MD_CTX_free(context); }
    void add(std::string_view part) {
        if (!part.empty() && EVP_DigestUpdate(context, part.data(), part.size()) != 1)
            throw std::runtime_error("QueryKey: the SHA-256 digest failed");
    }
    EVP_MD_CTX* context;
};

QueryKey::QueryKey() = default;
QueryKey::~QueryKey() = default;

QueryKey& QueryKey::operator+=(std::string_view part) {
    if (!_digest && _text.size() + part.size() <= kTextBytes) {
        _text += part;
        return *this;
    }
    if (!_digest) {
        _digest = std::make_unique<Digest>();
        _digest->add(_text);
        std::string().swap(_text);
    }
    _digest->add(part);
    return *this;
}

void QueryKey::addPart(std::string_view part) {
    *this += std::to_string(part.size());
    *this += ':';
    *this += part;
}

RWEString QueryKey::take() {
    if (!_digest) return RWEString(std::exchange(_text, std::string()));
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_digest->context, sum, &length) != 1)
        throw std::runtime_error("QueryKey: the SHA-256 digest failed");
    _digest.reset();
    static const char hex[] = "0123456789abcdef";
    std::string key = "#sha256:";
    for (unsigned int i = 0; i < length; ++i) {
        key += hex[sum[i] >> 4];
        key += hex[sum[i] & 15];
    }
    return RWEString(std::move(key));
}
