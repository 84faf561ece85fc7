#pragma once
// The personal publish-subscribe nodes that carry keys, and the requests and answers about
// them. Each account publishes its armored public key on PUBLIC_KEYS_NODE (readable by
// anyone) and its escrow blob on SECRET_KEYS_NODE (readable by the owner only).
//
//   publish    <pubsub xmlns="…/pubsub"><publish node="…"><item><public-keys
//              xmlns="urn:xmpp:openpgp:0">armored…</public-keys></item></publish>
//              [<publish-options><x type="submit">FORM_TYPE, pubsub#access_model</x></publish-options>]
//   retrieve   <pubsub xmlns="…/pubsub"><items node="…" max_items="1"/></pubsub>
//   configure  <pubsub xmlns="…/pubsub#owner"><configure node="…">[<x type="submit">…</x>]</configure>
//   create     <pubsub xmlns="…/pubsub"><create node="…"/><configure><x type="submit">…</x></configure>
//   features   <query xmlns="…/disco#info"/> to the own bare JID
//
// Pure: builders return the IQ's child, readers take the whole reply.

#include <optional>
#include <string>
#include <string_view>

#include "xmpp/xml.hpp"

namespace veltra::e2e {

inline constexpr std::string_view PUBLIC_KEYS_NODE = "urn:xmpp:openpgp:public-keys:0";
inline constexpr std::string_view SECRET_KEYS_NODE = "urn:xmpp:openpgp:secret-keys:0";
inline constexpr std::string_view PUBLISH_OPTIONS_FEATURE =
    "http://jabber.org/protocol/pubsub#publish-options";
inline constexpr std::string_view ACCESS_OPEN = "open";
inline constexpr std::string_view ACCESS_WHITELIST = "whitelist";

// An armored key or blob longer than this is no key of ours; the answer reads as refused.
inline constexpr std::size_t MAX_KEY_TEXT_BYTES = 256 * 1024;

// "public-keys" for PUBLIC_KEYS_NODE, "secret-keys" for SECRET_KEYS_NODE.
std::string_view payloadNameOf(std::string_view node);

// With `accessModel`, the publish carries it as a publish-option (a precondition the
// service must meet or refuse).
xmpp::Element buildPublish(std::string_view node, const std::string& text,
                           std::optional<std::string_view> accessModel);
xmpp::Element buildRetrieve(std::string_view node);
xmpp::Element buildConfigureGet(std::string_view node);
xmpp::Element buildConfigureSet(std::string_view node, std::string_view accessModel);
xmpp::Element buildCreate(std::string_view node, std::string_view accessModel);
xmpp::Element buildFeaturesQuery();

// What a node holds, from a retrieve answer.
struct NodeText {
    enum class State {
        held,     // `text` is the first item's payload
        empty,    // the node answers with no item, or an item with no text
        refused,  // the answer is not an items answer for the node, or the text is oversized
    };
    State state = State::refused;
    std::string text;
};

// The first item's payload text (its `public-keys`/`secret-keys` element, else the item's
// own text), trimmed.
NodeText readNodeText(const xmpp::Element& reply, std::string_view node);

// The node's pubsub#access_model from a configure answer; nullopt when the form has none.
std::optional<std::string> readAccessModel(const xmpp::Element& reply, std::string_view node);

// Whether a disco#info answer lists the feature.
bool hasFeature(const xmpp::Element& reply, std::string_view feature);

// Whether a failed request's error says the node does not exist ("item-not-found"):
// a definitive "nothing there", unlike a time-out or any other error.
bool meansNoSuchNode(const std::exception& error);

}  // namespace veltra::e2e
