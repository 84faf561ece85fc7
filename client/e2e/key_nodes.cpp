#include "client/e2e/key_nodes.hpp"

#include "client/e2e/signcrypt.hpp"
#include "client/messaging/wire/wire_values.hpp"
#include "common/error.hpp"

namespace veltra::e2e {

namespace {

constexpr std::string_view DATA_FORMS_NS = "jabber:x:data";
constexpr std::string_view PUBLISH_OPTIONS_FORM = "http://jabber.org/protocol/pubsub#publish-options";
constexpr std::string_view NODE_CONFIG_FORM = "http://jabber.org/protocol/pubsub#node_config";
constexpr std::string_view ACCESS_MODEL_FIELD = "pubsub#access_model";

xmpp::Element field(std::string_view var, std::string_view value, bool hidden = false) {
    xmpp::Element element("field", std::string(DATA_FORMS_NS));
    element.setAttribute("var", std::string(var));
    if (hidden) element.setAttribute("type", "hidden");
    element.addChild("value", std::string(DATA_FORMS_NS)).setText(std::string(value));
    return element;
}

xmpp::Element accessForm(std::string_view formType, std::string_view accessModel) {
    xmpp::Element form("x", std::string(DATA_FORMS_NS));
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

std::string_view payloadNameOf(std::string_view node) {
    return node == SECRET_KEYS_NODE ? "secret-keys" : "public-keys";
}

xmpp::Element buildPublish(std::string_view node, const std::string& text,
                           std::optional<std::string_view> accessModel) {
    xmpp::Element pubsub("pubsub", std::string(PUBSUB_NS));
    xmpp::Element& publish = pubsub.addChild(withNode("publish", PUBSUB_NS, node));
    xmpp::Element& item = publish.addChild("item", std::string(PUBSUB_NS));
    item.addChild(std::string(payloadNameOf(node)), std::string(OPENPGP_NS)).setText(text);
    if (accessModel) {
        pubsub.addChild("publish-options", std::string(PUBSUB_NS))
            .addChild(accessForm(PUBLISH_OPTIONS_FORM, *accessModel));
    }
    return pubsub;
}

xmpp::Element buildRetrieve(std::string_view node) {
    xmpp::Element pubsub("pubsub", std::string(PUBSUB_NS));
    pubsub.addChild(withNode("items", PUBSUB_NS, node)).setAttribute("max_items", "1");
    return pubsub;
}

xmpp::Element buildConfigureGet(std::string_view node) {
    xmpp::Element pubsub("pubsub", std::string(PUBSUB_OWNER_NS));
    pubsub.addChild(withNode("configure", PUBSUB_OWNER_NS, node));
    return pubsub;
}

xmpp::Element buildConfigureSet(std::string_view node, std::string_view accessModel) {
    xmpp::Element pubsub("pubsub", std::string(PUBSUB_OWNER_NS));
    pubsub.addChild(withNode("configure", PUBSUB_OWNER_NS, node))
        .addChild(accessForm(NODE_CONFIG_FORM, accessModel));
    return pubsub;
}

xmpp::Element buildCreate(std::string_view node, std::string_view accessModel) {
    xmpp::Element pubsub("pubsub", std::string(PUBSUB_NS));
    pubsub.addChild(withNode("create", PUBSUB_NS, node));
    pubsub.addChild("configure", std::string(PUBSUB_NS)).addChild(accessForm(NODE_CONFIG_FORM, accessModel));
    return pubsub;
}

xmpp::Element buildFeaturesQuery() {
    return xmpp::Element("query", std::string(DISCO_INFO_NS));
}

NodeText readNodeText(const xmpp::Element& reply, std::string_view node) {
    NodeText result;
    const xmpp::Element* pubsub = reply.findChild("pubsub", PUBSUB_NS);
    const xmpp::Element* items = pubsub != nullptr ? pubsub->findChild("items", PUBSUB_NS) : nullptr;
    if (items == nullptr || items->attribute("node") != node) return result;
    const xmpp::Element* item = items->findChild("item", PUBSUB_NS);
    std::string_view text;
    if (item != nullptr) {
        const xmpp::Element* payload = item->findChild(payloadNameOf(node), OPENPGP_NS);
        if (payload != nullptr) text = messaging::trimAsciiSpace(payload->text());
        if (text.empty()) text = messaging::trimAsciiSpace(item->text());
    }
    if (text.size() > MAX_KEY_TEXT_BYTES) return result;
    result.state = text.empty() ? NodeText::State::empty : NodeText::State::held;
    result.text = std::string(text);
    return result;
}

std::optional<std::string> readAccessModel(const xmpp::Element& reply, std::string_view node) {
    const xmpp::Element* pubsub = reply.findChild("pubsub", PUBSUB_OWNER_NS);
    const xmpp::Element* configure =
        pubsub != nullptr ? pubsub->findChild("configure", PUBSUB_OWNER_NS) : nullptr;
    if (configure == nullptr || configure->attribute("node") != node) return std::nullopt;
    const xmpp::Element* form = configure->findChild("x", DATA_FORMS_NS);
    if (form == nullptr) return std::nullopt;
    for (const xmpp::Element* entry : form->findChildren("field", DATA_FORMS_NS)) {
        if (entry->attribute("var") != ACCESS_MODEL_FIELD) continue;
        const xmpp::Element* value = entry->findChild("value", DATA_FORMS_NS);
        if (value == nullptr) return std::nullopt;
        return std::string(messaging::trimAsciiSpace(value->text()));
    }
    return std::nullopt;
}

bool hasFeature(const xmpp::Element& reply, std::string_view feature) {
    const xmpp::Element* query = reply.findChild("query", DISCO_INFO_NS);
    if (query == nullptr) return false;
    for (const xmpp::Element* entry : query->findChildren("feature", DISCO_INFO_NS)) {
        if (entry->attribute("var") == feature) return true;
    }
    return false;
}

bool meansNoSuchNode(const std::exception& error) {
    const auto* known = dynamic_cast<const Error*>(&error);
    return known != nullptr && known->name() == "StanzaError" && known->condition() == "item-not-found";
}

}  // namespace veltra::e2e
