#pragma once
// The local XMPP service that tests run against: a real Prosody on loopback,
// started by tests/fixtures/prosody/harness.
//
// Shared instances (one per variant) run for the whole ctest run through the
// CTest fixture "prosody"; a test that needs them is registered with
// veltra_gtest(... NEEDS_SERVICE). They are found under the services folder:
// the environment variable VELTRA_TEST_SERVICES_DIR when set, otherwise the
// build tree's folder compiled into this library.
//
// A test that restarts, stops or otherwise disturbs the server starts a
// private instance instead (startPrivate); it lives in a fresh temporary
// folder and is stopped and removed with its PrivateService object.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::test {

// "sasl2" offers SASL2 with Bind2 and inline stream management; "legacy"
// offers only RFC 6120 SASL with resource binding.
enum class Variant { sasl2, legacy };

std::string_view variantName(Variant variant);

struct Account {
    std::string user;
    std::string password;
};

class PrivateService;

// One running instance as described by its service.env.
struct TestService {
    std::string wsUrl;      // wss://localhost:<https port>/xmpp-websocket
    std::string domain;     // "localhost"
    std::string uploadUrl;  // https://upload.localhost/ — its host is the upload component's JID
    std::string uploadJid;  // "upload.localhost"
    std::string
        uploadHttpUrl;   // where the component's slots really point: https://localhost:<port>/file_share/
    std::string caFile;  // the throwaway CA that signed the server's certificate
    std::uint16_t httpsPort = 0;
    std::uint16_t c2sPort = 0;  // plain c2s with STARTTLS, for tests that speak TCP XMPP
    int pid = 0;
    std::string configFile;
    std::string logFile;
    Variant variant = Variant::sasl2;
    std::vector<Account> accounts;

    // The shared instance of a variant; throws veltra::Error when the fixture
    // did not start it (the test was not run through ctest).
    static TestService shared(Variant variant);

    // Reads a service.env file; throws veltra::Error when it is missing or incomplete.
    static TestService fromEnvFile(const std::filesystem::path& file);

    // A private instance with the given accounts (none given: the harness's
    // defaults alice, bob, carol and dave with password "pass-<name>").
    static std::unique_ptr<PrivateService> startPrivate(Variant variant,
                                                        const std::vector<Account>& accounts = {});

    // The account of that user name; throws veltra::Error when there is none.
    const Account& account(std::string_view user) const;

    // The same endpoint reached through another local port (a LoopbackProxy).
    std::string wsUrlViaPort(std::uint16_t port) const;
};

// The folder that holds the shared instances ("sasl2" and "legacy" inside).
std::filesystem::path servicesDirectory();

// The harness script (VELTRA_HARNESS, else tests/fixtures/prosody/harness
// under VELTRA_SOURCE_DIR from the environment or the build).
std::filesystem::path harnessPath();

class PrivateService {
public:
    PrivateService(Variant variant, const std::vector<Account>& accounts);
    ~PrivateService();

    PrivateService(const PrivateService&) = delete;
    PrivateService& operator=(const PrivateService&) = delete;

    // The instance as it runs now (ports stay the same across restarts).
    const TestService& service() const { return service_; }
    const std::filesystem::path& directory() const { return directory_; }

    // Stops the server and starts it again with the same ports, config and data.
    void restart();
    // Stops the server; clients see their connections closed. Idempotent.
    void stop();
    // Starts a stopped server again with the same ports, config and data.
    void start();
    void registerAccount(const std::string& user, const std::string& password);
    // Sets another password for an existing account while the server runs;
    // sessions already signed in stay, the next authentication needs it.
    void changePassword(const std::string& user, const std::string& password);

private:
    void reload();

    std::filesystem::path directory_;
    TestService service_;
};

}  // namespace veltra::test
