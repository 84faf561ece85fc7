#pragma once
// A scripted XMPP-over-WSS server in the test process, for protocol cases a
// real server will not produce. It listens on 127.0.0.1 with a fresh
// self-signed certificate for "localhost" and runs the script once for every
// accepted connection.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>

#include "xmpp/xml.hpp"

namespace veltra::xmpp::testing {

class ScriptedPeer {
public:
    virtual ~ScriptedPeer() = default;
    // The next element from the client.
    virtual boost::asio::awaitable<Element> read() = 0;
    virtual boost::asio::awaitable<void> send(std::string xml) = 0;
    // Closes the TCP connection at once, as a broken link would.
    virtual void drop() = 0;
    // Reads the client's <open/>, answers with <open/> and the given features;
    // returns the client's <open/>.
    boost::asio::awaitable<Element> acceptStream(const std::string& featuresChildren);
    // Answers a classic resource-binding IQ with this JID.
    boost::asio::awaitable<void> answerBind(const std::string& jid);
};

class ScriptedServer {
public:
    using Script = std::function<boost::asio::awaitable<void>(ScriptedPeer& peer, int connectionIndex)>;

    ScriptedServer(boost::asio::io_context& io, Script script);
    ~ScriptedServer();

    std::string url() const;
    const std::string& caFile() const { return caFile_; }
    void close();

private:
    boost::asio::awaitable<void> acceptLoop();

    struct Tls;
    boost::asio::io_context& io_;
    Script script_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<Tls> tls_;
    std::string caFile_;
};

}  // namespace veltra::xmpp::testing
