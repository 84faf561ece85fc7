/*
 * Reads and publishes key nodes over the session's IQs, and makes sure of a node's access model
 * before an item goes out without publish-options. Reading turns failures into a result, while
 * publishing throws them. A publication first asks whether publish-options are supported, an
 * answer kept in publishOptions_ until forgetService; without support, or after a refusal, it goes
 * through confirmAccessModel before the plain publish. The node and model arguments are
 * string_views held across suspensions, so the caller's text must outlive the awaited call.
 */
#include "client/e2e/key_directory.hpp"

#include "common/error.hpp"
#include "common/log.hpp"
#include "xmpp/jid.hpp"

namespace veltra::e2e {

namespace asio = boost::asio;

namespace {

constexpr std::string_view TAG = "e2e";

// The service turned the publish-options down: any of these means "not like this".
bool refusesPublishOptions(const std::exception& failure) {
    const auto* error = dynamic_cast<const Error*>(&failure);
    // Only an error stanza counts as a refusal. A time-out, or the "no session" error thrown by
    // request, gives false, so publish passes it on and does not try the other route.
    if (error == nullptr || error->name() != "StanzaError") return false;
    const std::string& condition = error->condition();
    return condition == "conflict" || condition == "precondition-not-met" || condition == "not-acceptable" ||
           condition == "bad-request" || condition == "feature-not-implemented" ||
           condition == "policy-violation";
}

}  // namespace

// Addresses the IQ to the account's own bare JID, so it suits own nodes only; fetch sends its own
// IQ because the owner may be someone else. The locked pointer stays in the coroutine frame and
// keeps the client alive until the reply arrives.
asio::awaitable<xmpp::Element> KeyDirectory::request(xmpp::Element child, std::string type) {
    auto client = client_.lock();
    if (!client) throw Error("KeyDirectoryError", "no session");
    const std::string own = client->bareJid();
    if (own.empty()) throw Error("KeyDirectoryError", "not signed in");
    std::optional<std::string> to = own;
    co_return co_await client->sendRawIq(std::move(child), std::move(to), std::move(type));
}

asio::awaitable<FetchedNode> KeyDirectory::fetch(std::string owner, std::string_view node) {
    // The state starts as failed, so only an answer that proves held or empty changes it; the
    // other paths just fill in error.
    FetchedNode result;
    auto client = client_.lock();
    if (!client) {
        result.error = "no session";
        co_return result;
    }
    try {
        xmpp::Element child = buildRetrieve(node);
        std::optional<std::string> to = owner;
        const std::string type = "get";
        xmpp::Element reply = co_await client->sendRawIq(std::move(child), std::move(to), type);
        const NodeText read = readNodeText(reply, node);
        switch (read.state) {
            case NodeText::State::held:
                result.state = FetchedNode::State::held;
                result.text = read.text;
                break;
            case NodeText::State::empty:
                result.state = FetchedNode::State::empty;
                break;
            case NodeText::State::refused:
                result.error = "unreadable answer";
                break;
        }
    } catch (const std::exception& error) {
        // A missing node is a definite answer, equal to an empty one. Callers rely on the
        // difference from failed, since a new identity may follow only from empty nodes.
        if (meansNoSuchNode(error)) {
            result.state = FetchedNode::State::empty;
        } else {
            result.error = describeWithoutText(error);
        }
    }
    co_return result;
}

asio::awaitable<bool> KeyDirectory::supportsPublishOptions() {
    if (publishOptions_) co_return *publishOptions_;
    bool supported = false;
    try {
        xmpp::Element query = buildFeaturesQuery();
        const std::string type = "get";
        xmpp::Element reply = co_await request(std::move(query), type);
        supported = hasFeature(reply, PUBLISH_OPTIONS_FEATURE);
    } catch (const std::exception& error) {
        log::debug(TAG, "features of the own account unknown: " + describeWithoutText(error));
    }
    // A failed query is remembered as false too, so later publications configure the node first
    // without asking again, until forgetService clears the value.
    publishOptions_ = supported;
    co_return supported;
}

asio::awaitable<std::optional<std::string>> KeyDirectory::accessModel(std::string_view node) {
    xmpp::Element configure = buildConfigureGet(node);
    const std::string type = "get";
    xmpp::Element reply = co_await request(std::move(configure), type);
    co_return readAccessModel(reply, node);
}

asio::awaitable<void> KeyDirectory::confirmAccessModel(std::string_view node, std::string_view model) {
    std::optional<std::string> current;
    bool exists = true;
    try {
        current = co_await accessModel(node);
    } catch (const std::exception& error) {
        // Only the answer that the node is missing leads to its creation; any other failure says
        // nothing about the node and ends the publication.
        if (!meansNoSuchNode(error)) throw;
        exists = false;
    }
    const std::string set = "set";
    if (!exists) {
        xmpp::Element create = buildCreate(node, model);
        co_await request(std::move(create), set);
    } else if (current != model) {
        xmpp::Element configure = buildConfigureSet(node, model);
        co_await request(std::move(configure), set);
    }
    // Trust only what the service says now.
    const std::optional<std::string> confirmed = co_await accessModel(node);
    // nullopt compares unequal here too: an answer without a readable model stops the publication
    // just as a wrong model does.
    if (confirmed != model) {
        throw Error("KeyPublishError", "the node's access model could not be confirmed");
    }
}

asio::awaitable<void> KeyDirectory::publish(std::string_view node, std::string text, std::string_view model) {
    const std::string set = "set";
    const bool withOptions = co_await supportsPublishOptions();
    if (withOptions) {
        try {
            // text is passed without a move because the fallback below builds a second request
            // from it.
            xmpp::Element publishWithOptions = buildPublish(node, text, model);
            co_await request(std::move(publishWithOptions), set);
            co_return;
        } catch (const std::exception& error) {
            if (!refusesPublishOptions(error)) throw;
            log::info(TAG, "publish-options refused (" + describeWithoutText(error) +
                               "); configuring the node first");
        }
    }
    co_await confirmAccessModel(node, model);
    xmpp::Element plainPublish = buildPublish(node, text, std::nullopt);
    co_await request(std::move(plainPublish), set);
}

}  // namespace veltra::e2e
