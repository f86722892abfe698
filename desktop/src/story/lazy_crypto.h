#pragma once
// libcrypto, opened the first time a key or a random fallback needs it.
// tolm-desktop-mcp answers most of its calls without it, and mapping the
// library with its relocations at every start was a large share of the
// helper's start-up; where the desktop program has linked it already, the
// same copy is found.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace tolm::lazy_crypto {

struct Api {
    decltype(&::HMAC) HMAC;
    decltype(&::EVP_sha256) EVP_sha256;
    decltype(&::EVP_MAC_fetch) EVP_MAC_fetch;
    decltype(&::EVP_MAC_free) EVP_MAC_free;
    decltype(&::EVP_MAC_CTX_new) EVP_MAC_CTX_new;
    decltype(&::EVP_MAC_CTX_free) EVP_MAC_CTX_free;
    decltype(&::EVP_MAC_init) EVP_MAC_init;
    decltype(&::EVP_MAC_update) EVP_MAC_update;
    decltype(&::EVP_MAC_final) EVP_MAC_final;
    decltype(&::OSSL_PARAM_construct_uint) OSSL_PARAM_construct_uint;
    decltype(&::OSSL_PARAM_construct_end) OSSL_PARAM_construct_end;
    decltype(&::RAND_bytes) RAND_bytes;
};

// The library's functions. A system without it could not have started a
// program linked to it either: the process ends with the loader's message.
const Api& api();

}  // namespace tolm::lazy_crypto
