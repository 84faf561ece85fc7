/*
 * Turns librnp's C interface into owning C++ objects and exceptions. A result code other than
 * success goes through check() to fail(), which throws the module's error, while handles are put
 * into smart pointers as soon as a call has succeeded. An Ffi directs its context's log into an
 * in-memory file, and its destructor copies the lines to the project log. Operations read from an
 * Input, write to a memory Output, and the result is then copied out with outputBytes() or erased
 * with wipeOutput().
 */
#include "pgp/rnp_support.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/error.hpp"
#include "common/hex.hpp"
#include "common/log.hpp"

namespace veltra::pgp::detail {
namespace {

constexpr std::string_view logTag = "pgp";

// librnp's log lines name key ids and failures, never key material; they are
// still kept at debug level.
void forwardLog(int fd) {
    std::string text;
    char chunk[1024];
    off_t offset = 0;
    for (;;) {
        // The duplicate descriptor given to librnp shares its file offset with this one, so a
        // plain read would start where librnp stopped writing. pread takes its own offset and
        // begins at zero.
        const ssize_t count = pread(fd, chunk, sizeof chunk, offset);
        if (count <= 0) break;
        text.append(chunk, static_cast<std::size_t>(count));
        offset += count;
        // Tested after appending, so at most 65,536 + 1,024 bytes are collected; the rest of a
        // longer log is dropped.
        if (text.size() > 64 * 1024) break;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) log::debug(logTag, "librnp: " + text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

void fail(std::string_view description) {
    throw Error("OpenPGPError", "OpenPGP: " + std::string(description));
}

void check(rnp_result_t result) {
    if (result != RNP_SUCCESS) fail(rnp_result_to_string(result));
}

// The returned pointer borrows from the argument, which has to stay alive and unchanged while
// librnp uses it.
const char* passphraseText(const std::string& passphrase) {
    if (passphrase.find('\0') != std::string::npos) fail("password contains a NUL character");
    return passphrase.c_str();
}

void wipe(std::string& text) {
    // Must come before clear(), which sets the size to zero. OPENSSL_cleanse is used because a
    // compiler may drop a plain memset on memory about to be freed.
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
    text.shrink_to_fit();
}

void wipe(Bytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
    bytes.shrink_to_fit();
}

Ffi::Ffi() {
    check(rnp_ffi_create(&ffi_, RNP_KEYSTORE_GPG, RNP_KEYSTORE_GPG));
    logCapture_ = memfd_create("veltra-rnp-log", MFD_CLOEXEC);
    // Log capture is optional: if it cannot be set up, the context still works and the destructor
    // skips forwarding.
    if (logCapture_ < 0) return;
    const int handedOver = dup(logCapture_);
    if (handedOver < 0) return;
    // librnp owns and closes the duplicate.
    if (rnp_ffi_set_log_fd(ffi_, handedOver) != RNP_SUCCESS) close(handedOver);
}

Ffi::~Ffi() {
    // Destroyed first, so that whatever librnp still writes while closing its log stream is in the
    // memory file before it is read.
    rnp_ffi_destroy(ffi_);
    if (logCapture_ >= 0) {
        forwardLog(logCapture_);
        close(logCapture_);
    }
}

namespace {
// Success with zero bytes read is how a callback input reports the end of the data.
bool readNothing(void*, void*, std::size_t, std::size_t* read) {
    *read = 0;
    return true;
}
void closeNothing(void*) {}
}  // namespace

Input inputFrom(const std::uint8_t* data, std::size_t size) {
    rnp_input_t input = nullptr;
    // librnp refuses an empty memory input; an empty message is still valid.
    if (size == 0) {
        check(rnp_input_from_callback(&input, readNothing, closeNothing, nullptr));
    } else {
        check(rnp_input_from_memory(&input, data, size, false));
    }
    return Input(input);
}

Output memoryOutput() {
    rnp_output_t output = nullptr;
    check(rnp_output_to_memory(&output, 0));
    return Output(output);
}

void executeWithMessageProfile(rnp_op_encrypt_t op) {
    check(rnp_op_encrypt_set_cipher(op, RNP_ALGNAME_AES_256));
    check(rnp_op_encrypt_set_aead(op, "None"));
    check(rnp_op_encrypt_set_compression(op, "Uncompressed", 0));
    check(rnp_op_encrypt_set_armor(op, false));
    check(rnp_op_encrypt_set_file_name(op, ""));
    check(rnp_op_encrypt_set_file_mtime(op, 0));
    check(rnp_op_encrypt_execute(op));
}

Bytes outputBytes(rnp_output_t output) {
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    // librnp reports an error for a memory output nothing was written to.
    if (rnp_output_memory_get_buf(output, &buffer, &size, false) != RNP_SUCCESS || buffer == nullptr)
        return {};
    return Bytes(buffer, buffer + size);
}

void wipeOutput(rnp_output_t output) {
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    if (rnp_output_memory_get_buf(output, &buffer, &size, false) == RNP_SUCCESS && buffer != nullptr &&
        size > 0) {
        // The buffer was requested without a copy, so this overwrites the output's own storage and
        // not a duplicate.
        OPENSSL_cleanse(buffer, size);
    }
}

std::string fingerprintOf(rnp_key_handle_t key) {
    RnpString text;
    check(rnp_key_get_fprint(key, text.out()));
    return hex::lowerCase(text.str());
}

std::string keyIdOf(rnp_key_handle_t key) {
    RnpString text;
    check(rnp_key_get_keyid(key, text.out()));
    return hex::lowerCase(text.str());
}

std::size_t subkeyCount(rnp_key_handle_t primary) {
    std::size_t count = 0;
    check(rnp_key_get_subkey_count(primary, &count));
    return count;
}

Key subkeyAt(rnp_key_handle_t primary, std::size_t index) {
    rnp_key_handle_t subkey = nullptr;
    check(rnp_key_get_subkey_at(primary, index, &subkey));
    return Key(subkey);
}

Key locateKey(rnp_ffi_t ffi, const char* type, const std::string& identifier) {
    rnp_key_handle_t key = nullptr;
    // librnp reports success with a null handle when no key matches, so callers have to test the
    // returned Key.
    check(rnp_locate_key(ffi, type, identifier.c_str(), &key));
    return Key(key);
}

}  // namespace veltra::pgp::detail
