#pragma once

#include <span>

namespace tolm::platform {

// Fills `out` from the kernel's random source; false when it cannot. Keys,
// nonces and ids need nothing more, and OpenSSL's generator would load the
// library's configuration and providers (megabytes of the UI process) the
// first time anything asks it for a few bytes.
bool random_bytes(std::span<unsigned char> out);

}  // namespace tolm::platform
