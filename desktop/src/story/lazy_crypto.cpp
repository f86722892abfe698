/*
 * Opens libcrypto at run time and fills one table of function pointers, reached through api(). The
 * first call loads it and later calls return the same table; a library or symbol that cannot be
 * found ends the process, so callers never see a half-filled table.
 */
#include "story/lazy_crypto.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace tolm::lazy_crypto {

namespace {

#define TOLM_STR2(x) #x
// The extra level lets OPENSSL_SHLIB_VERSION expand before it becomes text: a value of 3 gives
// "libcrypto.so.3", where #x alone would give the macro's name.
#define TOLM_STR(x) TOLM_STR2(x)
constexpr const char* kSoname = "libcrypto.so." TOLM_STR(OPENSSL_SHLIB_VERSION);

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "[tolm] %s\n", what);
    std::abort();
}

Api load() {
    void* lib = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    if (!lib) fail(::dlerror());
    Api a{};
    auto sym = [&](auto& slot, const char* name) {
        void* p = ::dlsym(lib, name);
        if (!p) fail(::dlerror());
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
    sym(a.HMAC, "HMAC");
    sym(a.EVP_sha256, "EVP_sha256");
    sym(a.EVP_MAC_fetch, "EVP_MAC_fetch");
    sym(a.EVP_MAC_free, "EVP_MAC_free");
    sym(a.EVP_MAC_CTX_new, "EVP_MAC_CTX_new");
    sym(a.EVP_MAC_CTX_free, "EVP_MAC_CTX_free");
    sym(a.EVP_MAC_init, "EVP_MAC_init");
    sym(a.EVP_MAC_update, "EVP_MAC_update");
    sym(a.EVP_MAC_final, "EVP_MAC_final");
    sym(a.OSSL_PARAM_construct_uint, "OSSL_PARAM_construct_uint");
    sym(a.OSSL_PARAM_construct_end, "OSSL_PARAM_construct_end");
    sym(a.RAND_bytes, "RAND_bytes");
    return a;  // the library stays open for the life of the process
}

}  // namespace

const Api& api() {
    static const Api a = load();
    return a;
}

}  // namespace tolm::lazy_crypto
