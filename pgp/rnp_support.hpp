#pragma once
// Internal: owning wrappers around librnp handles, the error convention and
// the one place that creates FFI objects (each with its own log capture).

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::pgp::detail {

using Bytes = std::vector<std::uint8_t>;

// Throws the module's error: "OpenPGP: " followed by `description`.
[[noreturn]] void fail(std::string_view description);
// Throws when `result` is not RNP_SUCCESS, with librnp's own description.
void check(rnp_result_t result);

// A password or passphrase as librnp takes it (a C string). One with a NUL
// inside is refused: librnp would silently use only the part before it.
const char* passphraseText(const std::string& passphrase);

// Overwrites and clears a buffer that held secret bytes.
void wipe(std::string& text);
void wipe(Bytes& bytes);

// A std::string holding a secret; wiped when it goes away.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe(text_); }
    const std::string& get() const { return text_; }
    const char* c_str() const { return text_.c_str(); }

private:
    std::string text_;
};

// A string allocated by librnp.
class RnpString {
public:
    RnpString() = default;
    RnpString(const RnpString&) = delete;
    RnpString& operator=(const RnpString&) = delete;
    ~RnpString() {
        if (value_ != nullptr) rnp_buffer_destroy(value_);
    }
    char** out() { return &value_; }
    std::string str() const { return value_ == nullptr ? std::string() : std::string(value_); }

private:
    char* value_ = nullptr;
};

// One librnp context. librnp objects are not shared between threads, so every
// stateless call and every session owns one. What librnp writes to its log
// stream is captured and forwarded to the project log, tagged "pgp", when the
// object goes away.
class Ffi {
public:
    Ffi();
    Ffi(const Ffi&) = delete;
    Ffi& operator=(const Ffi&) = delete;
    ~Ffi();
    rnp_ffi_t get() const { return ffi_; }

private:
    rnp_ffi_t ffi_ = nullptr;
    int logCapture_ = -1;
};

struct KeyDeleter {
    void operator()(rnp_key_handle_st* key) const { rnp_key_handle_destroy(key); }
};
using Key = std::unique_ptr<rnp_key_handle_st, KeyDeleter>;

struct SignatureDeleter {
    void operator()(rnp_signature_handle_st* signature) const { rnp_signature_handle_destroy(signature); }
};
using Signature = std::unique_ptr<rnp_signature_handle_st, SignatureDeleter>;

struct UidDeleter {
    void operator()(rnp_uid_handle_st* uid) const { rnp_uid_handle_destroy(uid); }
};
using Uid = std::unique_ptr<rnp_uid_handle_st, UidDeleter>;

struct InputDeleter {
    void operator()(rnp_input_st* input) const { rnp_input_destroy(input); }
};
using Input = std::unique_ptr<rnp_input_st, InputDeleter>;

struct OutputDeleter {
    void operator()(rnp_output_st* output) const { rnp_output_destroy(output); }
};
using Output = std::unique_ptr<rnp_output_st, OutputDeleter>;

// An input reading `data` in place; `data` must outlive it.
Input inputFrom(const std::uint8_t* data, std::size_t size);
inline Input inputFrom(const Bytes& data) {
    return inputFrom(data.data(), data.size());
}
inline Input inputFrom(std::string_view data) {
    return inputFrom(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}
Output memoryOutput();
// The bytes written to a memory output so far (copied).
Bytes outputBytes(rnp_output_t output);
// Wipes what a memory output holds (it may hold plaintext or key material).
void wipeOutput(rnp_output_t output);

// The message profile every encryption shares: AES-256 with an MDC (no AEAD),
// no compression, binary output, a literal packet without name or date; then
// runs the operation.
void executeWithMessageProfile(rnp_op_encrypt_t op);

// The fingerprint of a key in lower-case hex (librnp answers in upper case).
std::string fingerprintOf(rnp_key_handle_t key);
std::string keyIdOf(rnp_key_handle_t key);
Key subkeyAt(rnp_key_handle_t primary, std::size_t index);
std::size_t subkeyCount(rnp_key_handle_t primary);
Key locateKey(rnp_ffi_t ffi, const char* type, const std::string& identifier);

}  // namespace veltra::pgp::detail
