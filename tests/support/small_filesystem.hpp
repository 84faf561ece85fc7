#pragma once
// A real filesystem of a few megabytes (tmpfs) for tests of a full disk, mounted in a mount
// namespace of this process's own, so that it vanishes with the process even when a test
// crashes. fill() takes every free byte with a filler file; makeRoom() deletes it.
//
// Mounting needs CAP_SYS_ADMIN (CI and the development machines run tests as root);
// available() says whether it worked, and why not.
//
// Call it from the test's main thread: the namespace belongs to that thread and to the
// threads and processes it starts afterwards.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltra::test {

class SmallFilesystem {
public:
    explicit SmallFilesystem(std::size_t megabytes) {
        static const std::optional<std::string> namespaceFailure = privateMounts();
        if (namespaceFailure) {
            failure_ = *namespaceFailure;
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "veltra-small-fs-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            failure_ = std::string("mkdtemp: ") + std::strerror(errno);
            return;
        }
        path_ = pattern;
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
        if (mount("veltra-small-fs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            failure_ = std::string("mount tmpfs: ") + std::strerror(errno);
            std::filesystem::remove(path_);
            path_.clear();
            return;
        }
        mounted_ = true;
    }
    ~SmallFilesystem() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool available() const { return mounted_; }
    const std::string& whyNot() const { return failure_; }
    const std::filesystem::path& path() const { return path_; }

    // Writes a filler file until the filesystem has no byte left.
    void fill() {
        const auto filler = path_ / ".filler";
        const int descriptor = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (descriptor < 0) return;
        std::vector<char> block(64 * 1024, 'x');
        for (std::size_t size = block.size(); size > 0; size /= 2) {
            while (::write(descriptor, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        ::close(descriptor);
    }
    void makeRoom() {
        std::error_code ignored;
        std::filesystem::remove(path_ / ".filler", ignored);
    }

private:
    // Mounts made from here on are this thread's (and its children's) alone.
    static std::optional<std::string> privateMounts() {
        if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("making mounts private: ") + std::strerror(errno);
        return std::nullopt;
    }

    std::filesystem::path path_;
    std::string failure_;
    bool mounted_ = false;
};

}  // namespace veltra::test
