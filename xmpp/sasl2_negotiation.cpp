/*
 * Builds the elements a client sends while a stream is negotiated and turns the server's answers
 * into structs, strings or errors. It keeps no state and sends nothing, so the caller owns the
 * order: read the features, authenticate with SASL2 or the classic exchange, then bind a resource
 * if that has not happened inline. Errors carry the server's condition apart from the readable
 * message, which lets isAuthError classify them.
 */
#include "xmpp/sasl2_negotiation.hpp"

#include "common/base64.hpp"
#include "xmpp/iq_tracker.hpp"
#include "xmpp/namespaces.hpp"

namespace veltra::xmpp {

namespace {

std::string str(std::string_view view) {
    return std::string(view);
}

// The first child in `ns` other than <text/>: the condition of an error element.
std::string conditionOf(const Element& element, std::string_view ns) {
    for (const auto& child : element.children()) {
        // Text is skipped by name because it shares the condition's namespace and would otherwise
        // be taken for the condition if it came first.
        if (child.ns() == ns && child.name() != "text") return child.name();
    }
    return {};
}

}  // namespace

Element buildStreamOpen(const std::string& domain, const std::string& username) {
    Element open("open", str(ns::framing));
    open.setAttribute("to", domain);
    if (!username.empty()) open.setAttribute("from", username + "@" + domain);
    open.setAttribute("version", "1.0");
    return open;
}

Error streamErrorOf(const Element& element) {
    const auto condition = conditionOf(element, ns::streamErrors);
    const auto& text = element.childText("text", ns::streamErrors);
    return Error("StreamError", "stream error: " + (text.empty() ? condition : text), condition);
}

AuthenticationOffer parseAuthenticationOffer(const Element& features) {
    AuthenticationOffer offer;
    const auto* sasl2 = features.findChild("authentication", ns::sasl2);
    // SASL2 wins outright: when it is offered, the classic mechanism list is not read, so the two
    // never mix. With classic SASL the inline flags stay false.
    if (sasl2 != nullptr) {
        offer.sasl2 = true;
        for (const auto* mechanism : sasl2->findChildren("mechanism", ns::sasl2))
            offer.mechanisms.push_back(mechanism->text());
        if (const auto* inlineFeatures = sasl2->findChild("inline", ns::sasl2)) {
            offer.inlineResumption = inlineFeatures->findChild("sm", ns::streamManagement) != nullptr;
            if (const auto* bind2 = inlineFeatures->findChild("bind", ns::bind2)) {
                offer.bind2 = true;
                if (const auto* bindInline = bind2->findChild("inline", ns::bind2)) {
                    for (const auto* feature : bindInline->findChildren("feature", ns::bind2)) {
                        if (feature->attribute("var") == ns::streamManagement)
                            offer.bind2StreamManagement = true;
                    }
                }
            }
        }
        return offer;
    }
    if (const auto* sasl = features.findChild("mechanisms", ns::sasl)) {
        for (const auto* mechanism : sasl->findChildren("mechanism", ns::sasl))
            offer.mechanisms.push_back(mechanism->text());
    }
    return offer;
}

Element buildAuthenticate(const Sasl2Request& request) {
    Element authenticate("authenticate", str(ns::sasl2));
    authenticate.setAttribute("mechanism", request.mechanism);
    authenticate.addChild("initial-response", str(ns::sasl2))
        .setText(encodeSaslPayload(request.initialResponse));
    // Resume and bind may both be set. The answer then shows which took effect, a resumed stream
    // or a refused resumption with a fresh bind, and parseSasl2Success reads both forms.
    if (request.resume) {
        authenticate.addChild(makeResume(request.resume->resumeId, request.resume->handled));
    }
    if (request.bind) {
        auto& bind = authenticate.addChild("bind", str(ns::bind2));
        if (!request.resource.empty()) bind.addChild("tag", str(ns::bind2)).setText(request.resource);
        if (request.enableStreamManagement) bind.addChild(makeEnable());
    }
    return authenticate;
}

Element buildAuth(const std::string& mechanism, const std::string& initialResponse) {
    Element auth("auth", str(ns::sasl));
    auth.setAttribute("mechanism", mechanism);
    auth.setText(encodeSaslPayload(initialResponse));
    return auth;
}

Element buildSaslResponse(std::string_view saslNs, const std::string& data) {
    Element response("response", str(saslNs));
    // An empty response is an element without text, unlike an initial response, where
    // encodeSaslPayload writes "=" to set an empty message apart from none.
    if (!data.empty()) response.setText(base64::encode(data));
    return response;
}

std::string encodeSaslPayload(const std::string& data) {
    return data.empty() ? "=" : base64::encode(data);
}

std::string decodeSaslPayload(const std::string& text) {
    if (text.empty() || text == "=") return {};
    auto bytes = base64::decode(text);
    // The name "SASLError" makes isAuthError return true for this error, although
    // "malformed-request" is not in its list of conditions.
    if (!bytes) throw Error("SASLError", "SASL: the server sent malformed base64", "malformed-request");
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> successData(const Element& success) {
    if (success.ns() == ns::sasl2) {
        const auto* data = success.findChild("additional-data", ns::sasl2);
        // An additional-data element that is present but empty gives an empty string, not nullopt.
        // The classic form below makes no such difference: empty text and "=" both count as no
        // data.
        if (data == nullptr) return std::nullopt;
        return decodeSaslPayload(data->text());
    }
    if (success.text().empty() || success.text() == "=") return std::nullopt;
    return decodeSaslPayload(success.text());
}

Error saslFailureOf(const Element& failure) {
    // SASL2 failures carry the classic SASL conditions.
    const auto condition = conditionOf(failure, ns::sasl);
    // The text may sit in the failure's own namespace or in the classic one, so both are tried;
    // for a classic failure the two lookups are the same.
    std::string text = failure.childText("text", failure.ns());
    if (text.empty()) text = failure.childText("text", ns::sasl);
    return Error("SASLError", text.empty() ? "SASL authentication failed: " + condition : text, condition);
}

Sasl2Success parseSasl2Success(const Element& success) {
    Sasl2Success parsed;
    parsed.authorizationId = success.childText("authorization-identifier", ns::sasl2);
    // A resumed stream keeps the resource it had, so nothing about binding is read and bound stays
    // false.
    if (const auto* resumed = success.findChild("resumed", ns::streamManagement)) {
        parsed.resumed = true;
        parsed.resumeH = parseStanzaCount(resumed->attribute("h"));
        return parsed;
    }
    // A refused resumption does not end the parsing, as a bound element can follow. Its h, when
    // given, still tells how many stanzas the server handled on the old stream.
    if (const auto* failed = success.findChild("failed", ns::streamManagement)) {
        parsed.resumeFailed = true;
        parsed.resumeH = parseStanzaCount(failed->attribute("h"));
    }
    if (const auto* bound = success.findChild("bound", ns::bind2)) {
        parsed.bound = true;
        if (const auto* enabled = bound->findChild("enabled", ns::streamManagement)) {
            parsed.enabled = parseEnabled(*enabled);
        }
    }
    return parsed;
}

Jid parseBoundJid(std::string_view text) {
    std::string reason;
    auto jid = Jid::parse(text, &reason);
    // Jid::parse writes a reason only when it fails, so a valid address such as "example.org"
    // leaves it empty and the message falls back to "no local part".
    if (!jid || jid->local().empty()) {
        throw Error("StreamError", "the server bound an invalid JID: " +
                                       (reason.empty() ? std::string("no local part") : reason));
    }
    return *jid;
}

Element buildBindRequest(const std::string& id, const std::string& resource) {
    Element iq("iq", str(ns::client));
    iq.setAttribute("type", "set");
    iq.setAttribute("id", id);
    auto& bind = iq.addChild("bind", str(ns::bind));
    if (!resource.empty()) bind.addChild("resource", str(ns::bind)).setText(resource);
    return iq;
}

std::string parseBindReply(const Element& reply) {
    // The error test comes first because an error reply may lack the bind element and would then
    // be reported as naming no JID. The text returned below is not validated here; parseBoundJid
    // does that.
    if (reply.attribute("type") == "error") throw stanzaErrorOf(reply);
    const auto* bound = reply.findChild("bind", ns::bind);
    if (bound == nullptr || bound->childText("jid", ns::bind).empty()) {
        throw Error("StreamError", "the server's bind reply names no JID");
    }
    return bound->childText("jid", ns::bind);
}

bool sessionRequired(const Element& features) {
    const auto* session = features.findChild("session", ns::session);
    // A session feature without the optional marker means the request is required; with the
    // marker, or with no such feature, the result is false.
    return session != nullptr && session->findChild("optional", ns::session) == nullptr;
}

Element buildSessionRequest(const std::string& id) {
    Element iq("iq", str(ns::client));
    iq.setAttribute("type", "set");
    iq.setAttribute("id", id);
    iq.addChild("session", str(ns::session));
    return iq;
}

}  // namespace veltra::xmpp
