/*
 * Takes an exclusive, non-blocking flock on a file in the data folder and ties it to the lifetime
 * of a move-only object. The descriptor is the lock: moving hands it on, and closing it gives it
 * up. The file's content is only the holder's process id, read back for the text of a refusal.
 */
#include "client/core/installation_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace veltra::core {

namespace {

// The holder writes its process id, so the refusal can name it.
std::string holderOf(int descriptor) {
    char text[32] = {};
    const ssize_t read = pread(descriptor, text, sizeof text - 1, 0);
    if (read <= 0) return {};
    std::string pid(text, static_cast<std::size_t>(read));
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    // Content that is not purely digits counts as no holder: "4321\n" gives "4321", while "43x"
    // gives an empty string and a refusal without a number.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return {};
    return pid;
}

}  // namespace

InstallationLock InstallationLock::acquire(const std::filesystem::path& dataFolder) {
    const auto path = dataFolder / INSTALLATION_LOCK_FILE_NAME;
    // O_CLOEXEC matters because an flock lives as long as a copy of the descriptor is open: a
    // program started from here would otherwise keep the folder locked. O_NOFOLLOW makes a
    // symbolic link in this place an error.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        throw Error("InstallationLockError", "cannot open " + path.string() + ": " + std::strerror(errno));
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Kept now, because reading the holder and closing the descriptor can overwrite errno.
        const int failure = errno;
        const std::string holder = holderOf(descriptor);
        ::close(descriptor);
        if (failure == EWOULDBLOCK) {
            throw Error("InstallationInUse", "Another Veltra process" +
                                                 (holder.empty() ? std::string() : " (" + holder + ")") +
                                                 " is using the data folder " + dataFolder.string() +
                                                 "; only one may run per installation. Close it first.");
        }
        throw Error("InstallationLockError", "cannot lock " + path.string() + ": " + std::strerror(failure));
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Emptied first, or a shorter id would leave the tail of a longer one: "87\n" over "4321\n"
    // would read "87\n1\n".
    if (::ftruncate(descriptor, 0) == 0) {
        // Only a courtesy for the refusal's text: a failed write changes nothing else.
        [[maybe_unused]] const ssize_t written = ::pwrite(descriptor, pid.data(), pid.size(), 0);
    }
    return InstallationLock(descriptor);
}

InstallationLock::~InstallationLock() {
    if (descriptor_ >= 0) ::close(descriptor_);  // closing releases the lock
}

InstallationLock::InstallationLock(InstallationLock&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

InstallationLock& InstallationLock::operator=(InstallationLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        // The source is left with -1, so its destructor does not close the descriptor that now
        // belongs here.
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

}  // namespace veltra::core
