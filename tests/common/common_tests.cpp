/*
 * Exercises small helpers used across the program: identifiers, text encodings, the configuration
 * folder, handing work to another thread, wiping secrets and logging. The tests do not depend on
 * one another, but some touch state that belongs to the whole process. Environment variables are
 * put back by a guard object, the log sink is reset at the end of its test, and the core dump
 * settings are changed in a child process. New tests of this kind need the same care.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "common/base64.hpp"
#include "common/config_directory.hpp"
#include "common/error.hpp"
#include "common/hex.hpp"
#include "common/log.hpp"
#include "common/offload.hpp"
#include "common/random.hpp"
#include "common/secrets.hpp"
#include "common/utf8.hpp"

namespace veltra {
namespace {

TEST(Uuid, IsLowerCaseVersion4AndFresh) {
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
    // variant bits 10.
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = newUuidV4();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a size of 100 means that all 100 identifiers differ.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Base64, RoundTripsEveryTailLength) {
    const std::string source = "\x00\xff\x10 any bytes at all";
    for (std::size_t n = 0; n <= source.size(); ++n) {
        const auto encoded = base64::encode(std::string_view(source).substr(0, n));
        const auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), source.substr(0, n));
        EXPECT_EQ(base64::decodedSize(encoded), n) << encoded;
    }
    // Six bytes are two full groups of three and give eight characters without padding. Two bytes
    // are 16 bits, which need three characters and one "=" to fill the group.
    EXPECT_EQ(base64::encode(std::string_view("foobar")), "Zm9vYmFy");
    EXPECT_EQ(base64::encode(std::string_view("fo")), "Zm8=");
}

TEST(Base64, RejectsMalformedText) {
    // Decoding is strict: missing padding, blanks or line ends, padding in the middle or at the
    // front and characters outside the alphabet all give no result. In "Z===" a single character
    // carries just 6 bits, too few for a byte.
    for (const char* bad : {"Zm9", "Zm9v\n", " Zm9v", "Zm=v", "Z===", "Zm9v!A==", "=Zm9"}) {
        EXPECT_FALSE(base64::decode(bad).has_value()) << bad;
    }
}

TEST(Hex, EncodesLowerCaseAndLowersLibraryText) {
    EXPECT_EQ(hex::encode(std::string_view("")), "");
    // The length is given explicitly because the data begins with a zero byte, where a plain
    // literal would be taken to end.
    EXPECT_EQ(hex::encode(std::string_view("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
    EXPECT_EQ(hex::encode(std::vector<unsigned char>{0xde, 0xad, 0xbe, 0xef}), "deadbeef");
    EXPECT_EQ(hex::lowerCase("0123456789ABCDEF"), "0123456789abcdef");
    EXPECT_EQ(hex::lowerCase("abcXYZ"), "abcXYZ") << "only hex digits change";
}

// Restores an environment variable when the test ends.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name) {
        // The value is copied into a string, as a later setenv may overwrite or move the text
        // getenv points to. An empty optional records that the variable was unset, which differs
        // from being set to "" and is restored with unsetenv.
        if (const char* value = std::getenv(name)) value_ = value;
    }
    ~SavedVariable() {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    // The pointer is kept, not the text, so the name has to outlive the guard; string literals do.
    const char* name_;
    std::optional<std::string> value_;
};

TEST(ConfigDirectory, FollowsXdgConfigHomeThenHome) {
    struct Case {
        const char* configHome;  // nullptr: unset
        const char* home;
        std::filesystem::path expected;
    };
    // An absolute XDG_CONFIG_HOME wins even without HOME. A relative or empty one is passed over
    // in favour of .config below HOME, and HOME in turn counts only if it is absolute.
    const Case cases[] = {
        {"/tmp/config-home", "/home/someone", "/tmp/config-home/im.veltra.desktop"},
        {"/tmp/config-home", nullptr, "/tmp/config-home/im.veltra.desktop"},
        {"relative/ignored", "/home/someone", "/home/someone/.config/im.veltra.desktop"},
        {"", "/home/someone", "/home/someone/.config/im.veltra.desktop"},
        {nullptr, "/home/someone", "/home/someone/.config/im.veltra.desktop"},
        // Nothing usable: empty, never a folder relative to the working directory.
        {nullptr, nullptr, {}},
        {"relative", "relative-home", {}},
        {nullptr, "", {}},
    };
    // Both guards are in place before the loop changes anything, and their destructors run however
    // the test ends.
    SavedVariable savedConfigHome("XDG_CONFIG_HOME");
    SavedVariable savedHome("HOME");
    for (const auto& c : cases) {
        for (const auto& [name, value] : {std::pair{"XDG_CONFIG_HOME", c.configHome}, {"HOME", c.home}}) {
            // nullptr unsets the variable while "" sets it to an empty value; the table tries
            // both, since getenv tells them apart.
            if (value != nullptr) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        }
        EXPECT_EQ(configDirectory("im.veltra.desktop"), c.expected)
            << (c.configHome ? c.configHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
    }
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ASCII", true},
        {"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xEF\xBF\xBF", true},      // U+FFFF is a character (XML may not carry it)
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {std::string("a\0b", 3), true},
        {"\x80", false},                  // stray continuation byte
        {"\xC3", false},                  // truncated
        {"\xE2\x82", false},              // truncated
        {"\xC3\x28", false},              // continuation missing
        {"\xC0\xAF", false},              // overlong "/"
        {"\xE0\x80\xAF", false},          // overlong "/"
        {"\xF0\x80\x80\xAF", false},      // overlong "/"
        {"\xED\xA0\x80", false},          // surrogate
        {"\xF4\x90\x80\x80", false},      // past U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},  // five-byte form
        {"\xFF", false},
    };
    // PrintToString escapes the bytes, so a failing case with malformed text stays readable in the
    // output.
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(utf8::isValid(text), valid) << testing::PrintToString(text);

    char32_t c = 0;
    // Decoding starts at the given byte offset and returns the number of bytes used. E2 82 AC
    // carries the bits 2, 02 and 2C, which join to 0x2000 + 0x80 + 0x2C = 0x20AC. A return of 0
    // means nothing was decoded.
    EXPECT_EQ(utf8::decodeAt("a\xE2\x82\xAC", 1, c), 3u);
    EXPECT_EQ(c, U'\u20AC');
    EXPECT_EQ(utf8::decodeAt("a", 1, c), 0u) << "past the end";
}

TEST(Utf8, AppendedCodePointsDecodeBack) {
    // The values sit on both sides of each change in length: 7 bits fit one byte, 11 fit two, 16
    // fit three and the rest take four. 0xD7FF and 0xE000 are the neighbours of the surrogate
    // range, which has no encoding.
    const std::pair<char32_t, std::size_t> cases[] = {{0x00, 1},    {0x7F, 1},    {0x80, 2},    {0x7FF, 2},
                                                      {0x800, 3},   {0xD7FF, 3},  {0xE000, 3},  {0xFFFF, 3},
                                                      {0x10000, 4}, {0x1F4F1, 4}, {0x10FFFF, 4}};
    for (const auto& [codePoint, length] : cases) {
        std::string text;
        utf8::append(codePoint, text);
        char32_t decoded = 0;
        // Converted to a plain integer so that a failure prints the code point as a hex number.
        const auto value = static_cast<std::uint32_t>(codePoint);
        EXPECT_EQ(text.size(), length) << std::hex << value;
        EXPECT_EQ(utf8::decodeAt(text, 0, decoded), length) << std::hex << value;
        EXPECT_EQ(static_cast<std::uint32_t>(decoded), value);
    }
}

TEST(Offload, RunsTheWorkElsewhereAndResumesAtHome) {
    namespace asio = boost::asio;
    asio::io_context core;
    asio::thread_pool pool(1);
    // core.run is called on this thread further down, so this is where the coroutine has to
    // resume.
    const auto coreThread = std::this_thread::get_id();
    std::thread::id workThread;
    std::thread::id resumedOn;
    std::thread::id failedWorkThread;
    std::thread::id caughtOn;
    std::string caught;
    auto owned = std::make_shared<int>(42);
    auto future = asio::co_spawn(
        core,
        [&]() -> asio::awaitable<int> {
            auto work = [&, owned] {
                workThread = std::this_thread::get_id();
                return *owned;
            };
            // Owning captures: passed by name (a lambda written in place would
            // be destroyed twice by GCC 12; offload refuses it at compile time).
            const int value = co_await offload(pool.get_executor(), work);
            resumedOn = std::this_thread::get_id();
            try {
                // This callable holds references only, so it may be written in place. Its
                // exception is thrown on the pool thread but must come out of co_await on the core
                // thread.
                co_await offload(pool.get_executor(), [&] {
                    failedWorkThread = std::this_thread::get_id();
                    throw Error("TestError", "failed over there");
                });
            } catch (const Error& error) {
                caught = error.name() + ": " + error.text();
                caughtOn = std::this_thread::get_id();
            }
            co_return value;
        },
        asio::use_future);
    core.run();
    EXPECT_EQ(future.get(), 42);
    // A default id would mean the work never ran, and the comparison with the core thread would
    // then hold for the wrong reason.
    EXPECT_NE(workThread, std::thread::id());
    EXPECT_NE(workThread, coreThread);
    EXPECT_EQ(resumedOn, coreThread);
    EXPECT_NE(failedWorkThread, coreThread);
    EXPECT_EQ(caught, "TestError: failed over there");
    EXPECT_EQ(caughtOn, coreThread);
    // Joined before the count is read, so the pool thread can no longer hold a copy of the
    // callable. What remains is the local pointer itself.
    pool.join();
    EXPECT_EQ(owned.use_count(), 1) << "every copy of the callable is destroyed exactly once";
}

TEST(Secrets, WipingClearsTheWholeBufferAndCopiesWipeThemselves) {
    std::string secret = "a password that once was longer than it is now";
    secret.resize(4);  // the tail stays in the buffer past size()
    const char* buffer = secret.data();
    // Read before the wipe, and capacity rather than size, because the bytes cut off by resize
    // have to be cleared too.
    const std::size_t capacity = secret.capacity();
    wipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), buffer) << "wiped in place, not reallocated";
    for (std::size_t index = 0; index < capacity; ++index) EXPECT_EQ(buffer[index], '\0') << index;

    WipedString held(std::string(40, 'x'));
    WipedString moved = std::move(held);
    // A moved-from std::string may hold anything, so being empty here is a promise of WipedString
    // itself: no second copy of the secret stays behind.
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(moved.get(), std::string(40, 'x'));
    WipedString copied = moved;
    // Clearing one object must leave the other intact, which shows that the copy has a buffer of
    // its own.
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(copied.get(), std::string(40, 'x'));
}

TEST(Secrets, CoreDumpsOffMeansNotDumpableAndNoCoreSize) {
    // In a child: the change is for the whole process and cannot be undone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool disabled = disableCoreDumps();
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        // The exit code carries the verdict, since a failed expectation in the child would not
        // reach the parent. _exit skips the exit handlers and stream buffers inherited from the
        // parent, which would otherwise run or be written twice.
        _exit(disabled && prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so that is asked first; a child killed
    // by a signal fails the test.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Log, LinesCarryTheirTagAndGoToTheSink) {
    std::vector<std::string> lines;
    log::setSink([&](log::Level, const std::string& line) { lines.push_back(line); });
    log::info("xmpp", "online");
    log::debug("xmpp", "dropped below the minimum level");
    log::error("store", "write failed");
    // The sink refers to the local vector, so it has to be removed before that goes out of scope.
    log::setSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"[xmpp] online", "[store] write failed"}));
}

}  // namespace
}  // namespace veltra
