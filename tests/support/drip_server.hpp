#pragma once
// A tiny HTTPS server on loopback for media fetches that go wrong slowly. A GET of
// /drip/<anything> answers 200 with a Content-Length of `dripLength` and then sends one byte
// per second; any other path answers at once with `fastBody`. It uses the test service's own
// certificate (for "localhost"), so a client that trusts the service's CA verifies it.
//
// It runs on a thread of its own; every public call may come from any other thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace veltra::test {

class DripServer {
public:
    // `certificateFolder` holds localhost.crt and localhost.key.
    DripServer(const std::filesystem::path& certificateFolder, std::string fastBody, std::size_t dripLength);
    ~DripServer();
    DripServer(const DripServer&) = delete;
    DripServer& operator=(const DripServer&) = delete;

    std::uint16_t port() const;
    // "https://localhost:<port><path>".
    std::string url(const std::string& path) const;
    // Requests seen so far, per path.
    std::map<std::string, int> requests() const;
    // Drips still sending now, and the most that ever ran at once, for paths that start with
    // `prefix`.
    int dripsOpen(const std::string& prefix) const;
    int mostDripsAtOnce(const std::string& prefix) const;

    // The certificate folder of a service whose CA file is `caFile`.
    static std::filesystem::path certificatesOf(const std::string& caFile);

    struct State;  // the server's thread's, behind its mutex

private:
    std::shared_ptr<State> state_;
};

}  // namespace veltra::test
