#pragma once
// Wall-clock time as the stored rows and the wire carry it: milliseconds (or seconds) since
// the Unix epoch.

#include <chrono>
#include <cstdint>

namespace veltra {

inline std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

inline std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace veltra
