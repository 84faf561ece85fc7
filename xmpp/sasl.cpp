/*
 * Supplies two simple SASL mechanisms and the test for authentication failures. Neither mechanism
 * learns anything from a challenge, so response() alone decides what is sent, and the inherited
 * success() accepts whatever the server adds. PLAIN remembers that it has sent its message, which
 * ties an object to one negotiation.
 */
#include "xmpp/sasl.hpp"

#include <algorithm>
#include <array>

namespace veltra::xmpp {

namespace {

class PlainMechanism final : public SaslMechanism {
public:
    std::string name() const override { return "PLAIN"; }

    boost::asio::awaitable<std::string> response(const SaslCredentials& credentials) override {
        if (sent_) co_return std::string();
        sent_ = true;
        std::string message;
        // The NUL bytes are pushed singly because appending a C string literal would stop at the
        // first one. User "ann" with password "pw" gives 1 + 3 + 1 + 2 = 7 bytes.
        message.push_back('\0');
        message.append(credentials.username);
        message.push_back('\0');
        message.append(credentials.password);
        co_return message;
    }

    void challenge(std::string_view /*data*/) override {}

private:
    bool sent_ = false;
};

class AnonymousMechanism final : public SaslMechanism {
public:
    std::string name() const override { return "ANONYMOUS"; }
    boost::asio::awaitable<std::string> response(const SaslCredentials& /*credentials*/) override {
        co_return std::string();
    }
    void challenge(std::string_view /*data*/) override {}
};

}  // namespace

std::unique_ptr<SaslMechanism> makePlainMechanism() {
    return std::make_unique<PlainMechanism>();
}
std::unique_ptr<SaslMechanism> makeAnonymousMechanism() {
    return std::make_unique<AnonymousMechanism>();
}

bool isAuthError(const Error& error) noexcept {
    if (error.name() == "SASLError") return true;
    static constexpr std::array<std::string_view, 5> authConditions = {
        "not-authorized", "invalid-mechanism", "forbidden", "account-disabled", "registration-required"};
    return std::find(authConditions.begin(), authConditions.end(), error.condition()) != authConditions.end();
}

}  // namespace veltra::xmpp
