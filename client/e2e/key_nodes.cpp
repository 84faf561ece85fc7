/*
 * Builds the pubsub and service-discovery elements for a key node and reads the matching replies.
 * Nothing is sent or kept between calls: local helpers assemble data forms and node-bearing
 * elements, the builders combine them, and the readers walk a reply one child at a time. The
 * readers that take a node compare the reply's node attribute with it, so an answer about another
 * node yields no data. Missing elements show up in the return value, not as exceptions.
 */
#include "client/e2e/key_nodes.hpp"

#include "client/e2e/signcrypt.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "common/error.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::e2e {

namespace {

constexpr std::string_view PUBLISH_OPTIONS_FORM = "http://jabber.org/protocol/pubsub#publish-options";
constexpr std::string_view NODE_CONFIG_FORM = "http://jabber.org/protocol/pubsub#node_config";
constexpr std::string_view ACCESS_MODEL_FIELD = "pubsub#access_model";

// Only FORM_TYPE is passed as hidden here; the access model goes out without a type attribute.
xmpp::Element field(std::string_view var, std::string_view value, bool hidden = false) {
    xmpp::Element element("field", std::string(xmpp::ns::dataForms));
    element.setAttribute("var", std::string(var));
    if (hidden) element.setAttribute("type", "hidden");
    element.addChild("value", std::string(xmpp::ns::dataForms)).setText(std::string(value));
    return element;
}

// The submit form shared by publishing, configuring and creating. FORM_TYPE says which set of
// options the fields belong to: a publish passes PUBLISH_OPTIONS_FORM, the other two pass
// NODE_CONFIG_FORM around the same access field.
xmpp::Element accessForm(std::string_view formType, std::string_view accessModel) {
    xmpp::Element form("x", std::string(xmpp::ns::dataForms));
    form.setAttribute("type", "submit");
    form.addChild(field("FORM_TYPE", formType, true));
    form.addChild(field(ACCESS_MODEL_FIELD, accessModel));
    return form;
}

xmpp::Element withNode(std::string name, std::string_view ns, std::string_view node) {
    xmpp::Element element(std::move(name), std::string(ns));
    element.setAttribute("node", std::string(node));
    return element;
}

}  // namespace

// Any node other than SECRET_KEYS_NODE falls through to the public name, so pass only the two key
// nodes. buildPublish and readNodeText both call this, which keeps the element name written equal
// to the one looked up.
std::string_view payloadNameOf(std::string_view node) {
    return node == SECRET_KEYS_NODE ? "secret-keys" : "public-keys";
}

xmpp::Element buildPublish(std::string_view node, const std::string& text,
                           std::optional<std::string_view> accessModel) {
    xmpp::Element pubsub("pubsub", std::string(xmpp::ns::pubsub));
    xmpp::Element& publish = pubsub.addChild(withNode("publish", xmpp::ns::pubsub, node));
    xmpp::Element& item = publish.addChild("item", std::string(xmpp::ns::pubsub));
    item.addChild(std::string(payloadNameOf(node)), std::string(OPENPGP_NS)).setText(text);
    if (accessModel) {
        pubsub.addChild("publish-options", std::string(xmpp::ns::pubsub))
            .addChild(accessForm(PUBLISH_OPTIONS_FORM, *accessModel));
    }
    return pubsub;
}

xmpp::Element buildRetrieve(std::string_view node) {
    xmpp::Element pubsub("pubsub", std::string(xmpp::ns::pubsub));
    pubsub.addChild(withNode("items", xmpp::ns::pubsub, node)).setAttribute("max_items", "1");
    return pubsub;
}

xmpp::Element buildConfigureGet(std::string_view node) {
    xmpp::Element pubsub("pubsub", std::string(xmpp::ns::pubsubOwner));
    pubsub.addChild(withNode("configure", xmpp::ns::pubsubOwner, node));
    return pubsub;
}

xmpp::Element buildConfigureSet(std::string_view node, std::string_view accessModel) {
    xmpp::Element pubsub("pubsub", std::string(xmpp::ns::pubsubOwner));
    pubsub.addChild(withNode("configure", xmpp::ns::pubsubOwner, node))
        .addChild(accessForm(NODE_CONFIG_FORM, accessModel));
    return pubsub;
}

xmpp::Element buildCreate(std::string_view node, std::string_view accessModel) {
    xmpp::Element pubsub("pubsub", std::string(xmpp::ns::pubsub));
    pubsub.addChild(withNode("create", xmpp::ns::pubsub, node));
    // The configure child stands beside create, not inside it, so the access model travels in the
    // same request that makes the node.
    pubsub.addChild("configure", std::string(xmpp::ns::pubsub))
        .addChild(accessForm(NODE_CONFIG_FORM, accessModel));
    return pubsub;
}

xmpp::Element buildFeaturesQuery() {
    return xmpp::Element("query", std::string(xmpp::ns::discoInfo));
}

NodeText readNodeText(const xmpp::Element& reply, std::string_view node) {
    NodeText result;
    const xmpp::Element* pubsub = reply.findChild("pubsub", xmpp::ns::pubsub);
    const xmpp::Element* items = pubsub != nullptr ? pubsub->findChild("items", xmpp::ns::pubsub) : nullptr;
    // The result is still refused here, its default state, which keeps a malformed or foreign
    // answer distinct from an empty node.
    if (items == nullptr || items->attribute("node") != node) return result;
    const xmpp::Element* item = items->findChild("item", xmpp::ns::pubsub);
    std::string_view text;
    if (item != nullptr) {
        const xmpp::Element* payload = item->findChild(payloadNameOf(node), OPENPGP_NS);
        if (payload != nullptr) text = messaging::trimAsciiSpace(payload->text());
        // Covers both a missing payload element and one holding only whitespace. A missing item
        // skips this block and leaves the text empty.
        if (text.empty()) text = messaging::trimAsciiSpace(item->text());
    }
    // The limit is checked after trimming and before the copy into the result: 262144 bytes pass,
    // 262145 come back as refused with no text.
    if (text.size() > MAX_KEY_TEXT_BYTES) return result;
    result.state = text.empty() ? NodeText::State::empty : NodeText::State::held;
    result.text = std::string(text);
    return result;
}

std::optional<std::string> readAccessModel(const xmpp::Element& reply, std::string_view node) {
    const xmpp::Element* pubsub = reply.findChild("pubsub", xmpp::ns::pubsubOwner);
    const xmpp::Element* configure =
        pubsub != nullptr ? pubsub->findChild("configure", xmpp::ns::pubsubOwner) : nullptr;
    if (configure == nullptr || configure->attribute("node") != node) return std::nullopt;
    const xmpp::Element* form = configure->findChild("x", xmpp::ns::dataForms);
    if (form == nullptr) return std::nullopt;
    for (const xmpp::Element* entry : form->findChildren("field", xmpp::ns::dataForms)) {
        // The first access-model field decides: without a value child the answer is nullopt, while
        // a blank value gives an empty string.
        if (entry->attribute("var") != ACCESS_MODEL_FIELD) continue;
        const xmpp::Element* value = entry->findChild("value", xmpp::ns::dataForms);
        if (value == nullptr) return std::nullopt;
        return std::string(messaging::trimAsciiSpace(value->text()));
    }
    return std::nullopt;
}

bool hasFeature(const xmpp::Element& reply, std::string_view feature) {
    const xmpp::Element* query = reply.findChild("query", xmpp::ns::discoInfo);
    if (query == nullptr) return false;
    for (const xmpp::Element* entry : query->findChildren("feature", xmpp::ns::discoInfo)) {
        if (entry->attribute("var") == feature) return true;
    }
    return false;
}

bool meansNoSuchNode(const std::exception& error) {
    // The pointer form of dynamic_cast gives null for an exception that isn't an Error, so those
    // return false instead of throwing.
    const auto* known = dynamic_cast<const Error*>(&error);
    return known != nullptr && known->name() == "StanzaError" && known->condition() == "item-not-found";
}

}  // namespace veltra::e2e
