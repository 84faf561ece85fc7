#include "common/secrets.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>

namespace veltra {

void wipe(std::string& secret) noexcept {
    // The whole buffer: a shortened secret keeps its tail past size().
    if (secret.capacity() > 0) explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

bool disableCoreDumps() noexcept {
    const rlimit none{0, 0};
    const bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

}  // namespace veltra
