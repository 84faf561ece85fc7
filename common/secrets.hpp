#pragma once
// Keeping secrets out of places they outlive: memory that is freed, and core files.
//
// wipe() overwrites a string's whole buffer (capacity, not only size) in a way the
// compiler may not drop, then empties it. A std::string that grew may have left older
// buffers behind on the heap: build secrets at their final size where it matters.
//
// disableCoreDumps() marks the process as not dumpable (no core file, no ptrace attach by
// other users) and sets its core size limit to zero. Call it first thing in main().

#include <string>

namespace veltra {

void wipe(std::string& secret) noexcept;

// Returns false when the kernel refused (the process then stays as it was).
bool disableCoreDumps() noexcept;

// Wipes a string (a coroutine's parameter, a local) when the scope ends, however it ends.
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& secret) noexcept : secret_(secret) {}
    ~WipeOnExit() { wipe(secret_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& secret_;
};

// A string that wipes itself when it goes.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string text) : text_(std::move(text)) {}
    ~WipedString() { wipe(text_); }
    WipedString(const WipedString& other) : text_(other.text_) {}
    WipedString& operator=(const WipedString& other) {
        if (this != &other) {
            wipe(text_);
            text_ = other.text_;
        }
        return *this;
    }
    WipedString(WipedString&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
    WipedString& operator=(WipedString&& other) noexcept {
        if (this != &other) {
            wipe(text_);
            text_ = std::move(other.text_);
            wipe(other.text_);
        }
        return *this;
    }

    const std::string& get() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }
    void clear() noexcept { wipe(text_); }

private:
    std::string text_;
};

}  // namespace veltra
