#pragma once
// SCRAM-SHA-256 (RFC 5802 with SHA-256, RFC 7677) as a SASL mechanism of the
// connection layer, and the rule that picks the mechanism of a negotiation.
// One mechanism object serves one exchange; every negotiation builds a new one
// with a new client nonce.

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xmpp/connection.hpp"
#include "xmpp/sasl.hpp"

namespace veltra::session {

class ScramSha256Mechanism final : public xmpp::SaslMechanism {
public:
    using NonceGenerator = std::function<std::string()>;

    // `cryptoExecutor`, when given, runs the key derivation (through offload)
    // off the caller's thread; `nonceGenerator` replaces the random client nonce (tests only).
    explicit ScramSha256Mechanism(std::optional<boost::asio::any_io_executor> cryptoExecutor = std::nullopt,
                                  NonceGenerator nonceGenerator = {});

    std::string name() const override { return "SCRAM-SHA-256"; }
    boost::asio::awaitable<std::string> response(const xmpp::SaslCredentials& credentials) override;
    void challenge(std::string_view data) override;
    void success(const std::optional<std::string>& additionalData) override;

    enum class Stage { initial, challenge, final };
    Stage stage() const noexcept { return stage_; }

private:
    void verifyServerFinal(std::string_view message);

    std::optional<boost::asio::any_io_executor> cryptoExecutor_;
    NonceGenerator genNonce_;
    Stage stage_ = Stage::initial;
    std::string cnonce_;
    std::string gs2Header_;
    std::string clientFirstMessageBare_;
    std::string nonce_;
    std::vector<unsigned char> salt_;
    long long iterationCount_ = 0;
    std::string challenge_;
    std::string clientFinalMessageWithoutProof_;
    std::vector<unsigned char> serverSignature_;
    bool serverVerified_ = false;
};

// The most iterations a server may ask for. Real servers use thousands to a
// few hundred thousand; a million already costs about a second of CPU, and a
// hostile or broken server asking for billions would otherwise pin a core on
// every sign-in and reconnection.
inline constexpr long long MAX_SCRAM_ITERATIONS = 1'000'000;

// "=" becomes "=3D", then "," becomes "=2C".
std::string scramEscape(std::string_view name);
// 16 random bytes, base64 (24 characters).
std::string generateScramNonce();

// PBKDF2-HMAC-SHA-256, one 32-byte block.
std::vector<unsigned char> scramSaltedPassword(std::string_view password,
                                               const std::vector<unsigned char>& salt, unsigned iterations);

// The credentials callback's choice: SCRAM-SHA-256 when usable; otherwise the
// first usable mechanism when user name and password are both given;
// otherwise ANONYMOUS (which fails against a server that does not offer it).
std::string chooseSaslMechanism(const std::vector<std::string>& usable, const std::string& username,
                                const std::string& password);

// Registers SCRAM-SHA-256 after the layer's PLAIN and ANONYMOUS and installs
// the choice rule above.
void installScramAuthentication(xmpp::Connection& connection,
                                std::optional<boost::asio::any_io_executor> cryptoExecutor = std::nullopt);

}  // namespace veltra::session
