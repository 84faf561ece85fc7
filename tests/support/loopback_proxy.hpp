#pragma once
// A TCP proxy on 127.0.0.1 that lets a test break the network between a client
// and a server on purpose: cut every connection, stall them (connections stay
// open but nothing flows, so each side only sees silence), or refuse new ones.
// It forwards bytes untouched, so TLS passes through end to end: a client
// connects to wss://localhost:<port()>/xmpp-websocket and still verifies the
// server's certificate.
//
// The proxy runs on a thread of its own. Every public call may come from any
// thread other than that one and returns once the change is in effect.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace veltra::test {

class LoopbackProxy {
public:
    // Starts listening on a free loopback port and forwarding to host:port.
    LoopbackProxy(std::string targetHost, std::uint16_t targetPort);
    ~LoopbackProxy();

    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    std::uint16_t port() const;

    // Closes all current connections at once, on both sides.
    void cut();
    // Stops forwarding in both directions; connections stay open and new ones
    // are accepted but carry nothing until restore().
    void stall();
    // Resumes forwarding and accepting (undoes stall() and refuseNew(true)).
    void restore();
    // While true, new connections are refused (the port stops listening, so
    // connecting fails with "connection refused"); current connections are
    // left alone. A connection whose handshake the kernel is still finishing
    // at that very moment may be refused too.
    void refuseNew(bool refuse);

    // The next bytes a server sends on any connection reach the client only in part (the first
    // half of what was read), then that connection is closed on both sides: the client's
    // read stops in the middle of a frame.
    void truncateNext();

    // Connections currently open through the proxy.
    std::size_t activeConnections() const;
    // Connections accepted since the proxy started.
    std::size_t acceptedConnections() const;
    // Bytes read from the clients since the proxy started, stalled ones included.
    std::uint64_t bytesFromClients() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace veltra::test
