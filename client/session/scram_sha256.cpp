/*
 * Runs the client side of a SCRAM-SHA-256 exchange and decides which SASL mechanism a connection
 * uses. response() and challenge() take turns on one object: the first response sends the user
 * name and nonce, challenge() parses the server's salt, nonce and iteration count, and the second
 * response checks them and sends the proof. That second response also stores the signature
 * expected from the server, which verifyServerFinal() compares whether it arrives as a further
 * challenge or with success(). stage_ records the progress and decides how the next input is read.
 */
#include "client/session/scram_sha256.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/offload.hpp"
#include "common/random.hpp"

namespace veltra::session {

namespace asio = boost::asio;
using Bytes = std::vector<unsigned char>;

namespace {

[[noreturn]] void fail(const std::string& text) {
    throw Error("SASLError", "SCRAM-SHA-256: " + text);
}

// HMAC writes into a buffer sized for the largest digest and reports the real length, so the
// result is trimmed, here from 64 bytes to the 32 of SHA-256.
Bytes hmac(const Bytes& key, std::string_view data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
             &length) == nullptr) {
        fail("HMAC failed");
    }
    out.resize(length);
    return out;
}

Bytes sha256(const Bytes& data) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

struct Proof {
    Bytes clientProof;
    Bytes serverSignature;
};

// The proof is clientKey XOR HMAC(storedKey, authMessage). A server that holds only storedKey can
// compute the same HMAC, XOR it out to recover clientKey, hash that and compare, so neither the
// password nor clientKey is sent in the clear.
Proof computeProof(const std::string& password, const Bytes& salt, unsigned iterations,
                   const std::string& authMessage) {
    auto salted = scramSaltedPassword(password, salt, iterations);
    auto clientKey = hmac(salted, "Client Key");
    auto serverKey = hmac(salted, "Server Key");
    auto storedKey = sha256(clientKey);
    auto clientSignature = hmac(storedKey, authMessage);
    Proof proof;
    proof.clientProof.resize(clientKey.size());
    // Both operands are SHA-256 sized (32 bytes), so one index fits both.
    for (std::size_t i = 0; i < clientKey.size(); ++i)
        proof.clientProof[i] = clientKey[i] ^ clientSignature[i];
    proof.serverSignature = hmac(serverKey, authMessage);
    // These keys stand in for the password, so they are overwritten before their memory is freed.
    // OPENSSL_cleanse is used because a plain memset just before the free could be optimised away.
    OPENSSL_cleanse(salted.data(), salted.size());
    OPENSSL_cleanse(clientKey.data(), clientKey.size());
    OPENSSL_cleanse(serverKey.data(), serverKey.size());
    return proof;
}

}  // namespace

// A comma separates the attributes of a SCRAM message, so it cannot appear raw in a name. Working
// in one pass keeps the "=" of an inserted "=2C" from being escaped again: "a=b,c" becomes
// "a=3Db=2Cc".
std::string scramEscape(std::string_view name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        if (c == '=') {
            escaped.append("=3D");
        } else if (c == ',') {
            escaped.append("=2C");
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

// Base64 has no comma, so the nonce fits into the comma-separated messages without escaping.
std::string generateScramNonce() {
    return base64::encode(secureRandomBytes(16));
}

// The iteration count is cast to int for OpenSSL and must fit one; response() ensures this with
// its upper limit. The running time grows in proportion to the count.
Bytes scramSaltedPassword(std::string_view password, const Bytes& salt, unsigned iterations) {
    Bytes out(32);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1) {
        fail("key derivation failed");
    }
    return out;
}

ScramSha256Mechanism::ScramSha256Mechanism(std::optional<asio::any_io_executor> cryptoExecutor,
                                           NonceGenerator nonceGenerator)
    : cryptoExecutor_(std::move(cryptoExecutor)),
      genNonce_(nonceGenerator ? std::move(nonceGenerator) : NonceGenerator(&generateScramNonce)) {}

// `credentials` is a reference that is still read after the coroutine starts and while it is
// suspended in offload(), so it must outlive the awaitable.
asio::awaitable<std::string> ScramSha256Mechanism::response(const xmpp::SaslCredentials& credentials) {
    switch (stage_) {
        case Stage::initial: {
            cnonce_ = genNonce_();
            // "n,," declares no channel binding and no separate authorization identity. The final
            // message repeats it in base64 as "c=biws", so it is kept.
            gs2Header_ = "n,,";
            clientFirstMessageBare_ = "n=" + scramEscape(credentials.username) + ",r=" + cnonce_;
            stage_ = Stage::challenge;
            co_return gs2Header_ + clientFirstMessageBare_;
        }
        case Stage::challenge: {
            // The server must build on our nonce, which ties its answer to this exchange: for
            // "abc", "abcXYZ" passes and "abX" fails. A response requested before any challenge
            // also stops here, since nonce_ is still empty.
            if (nonce_.size() < cnonce_.size() || nonce_.compare(0, cnonce_.size(), cnonce_) != 0) {
                fail("the server's nonce does not extend the client nonce");
            }
            // challenge() leaves 0 for a missing or unreadable count. Both limits are tested
            // before any derivation work starts, and they make the later casts to unsigned and int
            // lossless.
            if (iterationCount_ < 1) fail("the server sent an unusable iteration count");
            if (iterationCount_ > MAX_SCRAM_ITERATIONS) {
                fail("the server asks for more than " + std::to_string(MAX_SCRAM_ITERATIONS) + " iterations");
            }
            clientFinalMessageWithoutProof_ = "c=" + base64::encode(gs2Header_) + ",r=" + nonce_;
            // Both sides authenticate this text, so it must match the exchanged messages byte for
            // byte. That is why challenge_ holds the server's message as received; the "n,,"
            // prefix is not part of it.
            const std::string authMessage =
                clientFirstMessageBare_ + "," + challenge_ + "," + clientFinalMessageWithoutProof_;
            // Captures only references to locals and members, which stay valid because this
            // coroutine waits until the derivation has finished.
            const auto derive = [&] {
                return computeProof(credentials.password, salt_, static_cast<unsigned>(iterationCount_),
                                    authMessage);
            };
            Proof proof;
            if (cryptoExecutor_) {
                proof = co_await offload(*cryptoExecutor_, derive);
            } else {
                // Without an executor the whole derivation blocks the calling thread.
                proof = derive();
            }
            serverSignature_ = std::move(proof.serverSignature);
            stage_ = Stage::final;
            co_return clientFinalMessageWithoutProof_ + ",p=" + base64::encode(proof.clientProof);
        }
        // The proof was the last thing to send; a further request gets an empty answer.
        case Stage::final:
            co_return std::string();
    }
    co_return std::string();
}

void ScramSha256Mechanism::challenge(std::string_view data) {
    if (stage_ == Stage::final) {
        verifyServerFinal(data);
        return;
    }
    challenge_.assign(data);
    // Clearing first keeps values of an earlier challenge from filling gaps in this one. A missing
    // nonce or count then shows as empty or 0, which response() rejects.
    salt_.clear();
    nonce_.clear();
    iterationCount_ = 0;
    std::size_t start = 0;
    // For "r=ab,s=cQ==,i=4096" (18 characters) the pieces start at 0, 5 and 12; the last one sets
    // start to 19, which ends the loop.
    while (start <= data.size()) {
        auto end = data.find(',', start);
        if (end == std::string_view::npos) end = data.size();
        auto item = data.substr(start, end - start);
        // Only the first "=" splits a piece, so base64 padding stays in the value: "s=cQ==" yields
        // "cQ==".
        auto equals = item.find('=');
        if (equals != std::string_view::npos && equals != 0) {
            auto key = item.substr(0, equals);
            auto value = item.substr(equals + 1);
            if (key == "s") {
                auto decoded = base64::decode(value);
                if (!decoded) fail("the server sent a malformed salt");
                salt_ = std::move(*decoded);
            } else if (key == "i") {
                long long count = 0;
                auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), count);
                // The number must fill the whole value: "4096x", an empty value and an overflowing
                // one all become 0.
                iterationCount_ = (ec == std::errc() && ptr == value.data() + value.size()) ? count : 0;
            } else if (key == "r") {
                nonce_.assign(value);
            }
        }
        start = end + 1;
    }
}

void ScramSha256Mechanism::verifyServerFinal(std::string_view message) {
    if (message.substr(0, 2) == "e=") fail("the server refused the proof: " + std::string(message.substr(2)));
    if (message.substr(0, 2) != "v=") fail("the server's final message carries no signature");
    auto signature = base64::decode(message.substr(2));
    // The sizes must agree before the comparison, which reads that many bytes from both buffers.
    // CRYPTO_memcmp takes the same time wherever the first difference lies.
    if (!signature || serverSignature_.empty() || signature->size() != serverSignature_.size() ||
        CRYPTO_memcmp(signature->data(), serverSignature_.data(), serverSignature_.size()) != 0) {
        fail("the server signature does not match");
    }
    serverVerified_ = true;
}

// A signature already checked in challenge() leaves serverVerified_ set, so additionalData may
// then be absent. Without a verified signature from either route, the server's success is refused.
void ScramSha256Mechanism::success(const std::optional<std::string>& additionalData) {
    if (stage_ != Stage::final) fail("the server reported success before the exchange was complete");
    if (additionalData && !additionalData->empty()) {
        verifyServerFinal(*additionalData);
    }
    if (!serverVerified_) fail("the server did not prove that it knows the password");
}

// User name and password are tested only for the fallback; SCRAM-SHA-256 is chosen even when they
// are empty.
std::string chooseSaslMechanism(const std::vector<std::string>& usable, const std::string& username,
                                const std::string& password) {
    if (std::find(usable.begin(), usable.end(), "SCRAM-SHA-256") != usable.end()) return "SCRAM-SHA-256";
    if (!username.empty() && !password.empty() && !usable.empty()) return usable.front();
    return "ANONYMOUS";
}

void installScramAuthentication(xmpp::Connection& connection,
                                std::optional<asio::any_io_executor> cryptoExecutor) {
    // The factory copies the executor, so it stays usable after this function returns.
    connection.useMechanism(
        "SCRAM-SHA-256", [cryptoExecutor] { return std::make_unique<ScramSha256Mechanism>(cryptoExecutor); });
    connection.options().chooseMechanism = [](const std::vector<std::string>& usable,
                                              const xmpp::ConnectionOptions& options) {
        return chooseSaslMechanism(usable, options.username, options.password);
    };
}

}  // namespace veltra::session
