#include "tools/cli/diagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <iostream>

#include "pgp/library_log.hpp"

namespace veltra::cli {
namespace {

int directErrorOutput = STDERR_FILENO;

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
    return true;
#endif
#endif
    return false;
}

}  // namespace

void routeDiagnostics() {
    // Sanitizer reports are written right before an abort and could be lost in the pipe.
    if (sanitized()) return;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) return;
    if (!pgp::routeLibraryLogToProjectLog()) {
        close(saved);
        return;
    }
    directErrorOutput = saved;
    // The tool's last words before exit must not wait in the pipe: std::cerr writes directly.
    static auto* direct = new __gnu_cxx::stdio_filebuf<char>(saved, std::ios::out, 1);
    std::cerr.rdbuf(direct);
}

bool diagnosticsOnTerminal() {
    return isatty(directErrorOutput) != 0;
}

}  // namespace veltra::cli
