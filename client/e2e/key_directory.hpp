#pragma once
// KeyDirectory: the key nodes on the network (key_nodes.hpp), through the session's IQs.
// It only routes: requests are built and answers read by the pure module.
//
// Publication never exposes the escrow: a node is published with its access model as a
// publish-option only when the service supports publish-options (and so must honour them
// or refuse); otherwise, or when the service refuses, the node is configured first (created
// with the model when missing), the model is read back, and only then is the item
// published. A model that cannot be confirmed stops the publication.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/e2e/key_nodes.hpp"
#include "client/session/chat_client.hpp"

namespace veltra::e2e {

// What a fetch found. `failed` (a time-out, a server error) says nothing about the node.
struct FetchedNode {
    enum class State { held, empty, failed };
    State state = State::failed;
    std::string text;
    std::string error;  // failed: a short description for logs (no content)
};

class KeyDirectory {
public:
    explicit KeyDirectory(std::weak_ptr<session::ChatClient> client) : client_(std::move(client)) {}

    // The node of `owner` (a bare JID).
    boost::asio::awaitable<FetchedNode> fetch(std::string owner, std::string_view node);
    // Publishes `text` on one of the own nodes with the access model confirmed. Throws when
    // it cannot (the item is then not published).
    boost::asio::awaitable<void> publish(std::string_view node, std::string text,
                                         std::string_view accessModel);
    // The access model of an own node as its configuration reads. Throws on failure.
    boost::asio::awaitable<std::optional<std::string>> accessModel(std::string_view node);

    // Forget what was learnt about the service (a new session may reach another server).
    void forgetService() { publishOptions_.reset(); }

private:
    boost::asio::awaitable<xmpp::Element> request(xmpp::Element child, std::string type);
    boost::asio::awaitable<bool> supportsPublishOptions();
    boost::asio::awaitable<void> confirmAccessModel(std::string_view node, std::string_view accessModel);

    std::weak_ptr<session::ChatClient> client_;
    std::optional<bool> publishOptions_;
};

}  // namespace veltra::e2e
