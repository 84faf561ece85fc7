#pragma once
// The elements of stream negotiation, built and read without sockets: the
// stream header, what the features offer, the SASL2 request with its inline
// Bind2 and stream-management parts, the classic SASL exchange, the SASL2
// success, and classic resource binding (RFC 6120) with its session request.
//
// Parsers throw veltra::Error: "SASLError" for what the server says about the
// authentication, "StreamError" for elements that make no sense.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "xmpp/jid.hpp"
#include "xmpp/stream_management.hpp"
#include "xmpp/xml.hpp"

namespace veltra::xmpp {

// <open/> of the WebSocket framing. Over wss the stream is always encrypted,
// so it names the user's bare JID in `from` whenever a user name is set.
Element buildStreamOpen(const std::string& domain, const std::string& username);

// A <stream:error/> as an error ("StreamError", its condition).
Error streamErrorOf(const Element& element);

struct AuthenticationOffer {
    bool sasl2 = false;                   // SASL2 (XEP-0388) is offered and preferred
    std::vector<std::string> mechanisms;  // SASL2's when offered, otherwise classic SASL's
    bool inlineResumption = false;        // SASL2 inline <sm/>: a resume may ride on authenticate
    bool bind2 = false;                   // SASL2 inline Bind2
    bool bind2StreamManagement = false;   // Bind2 may enable stream management inline
};
AuthenticationOffer parseAuthenticationOffer(const Element& features);

struct ResumeRequest {
    std::string resumeId;
    std::uint32_t handled = 0;
};

struct Sasl2Request {
    std::string mechanism;
    std::string initialResponse;          // raw bytes; base64-encoded on the wire
    bool bind = false;                    // add a Bind2 request
    std::string resource;                 // its tag; empty: the server chooses
    bool enableStreamManagement = false;  // inside the Bind2 request
    std::optional<ResumeRequest> resume;
};
Element buildAuthenticate(const Sasl2Request& request);

// Classic SASL <auth/>, and a <response/> in either SASL namespace.
Element buildAuth(const std::string& mechanism, const std::string& initialResponse);
Element buildSaslResponse(std::string_view saslNs, const std::string& data);

// SASL payloads: base64, "=" standing for an empty message.
std::string encodeSaslPayload(const std::string& data);
// Throws "SASLError" (condition "malformed-request") on bad base64.
std::string decodeSaslPayload(const std::string& text);

// The additional data of a success, when it carries any.
std::optional<std::string> successData(const Element& success);
// A <failure/> as the error the attempt fails with.
Error saslFailureOf(const Element& failure);

struct Sasl2Success {
    std::string authorizationId;
    bool bound = false;                            // Bind2 bound a resource
    std::optional<StreamManagementGrant> enabled;  // inline stream management enabled
    bool resumed = false;                          // the previous stream resumed instead
    bool resumeFailed = false;                     // resumption refused; a new session follows
    std::optional<std::uint32_t> resumeH;          // h of <resumed/> or <failed/>
};
Sasl2Success parseSasl2Success(const Element& success);

// A JID the server bound; throws "StreamError" when it is not a valid full or bare JID.
Jid parseBoundJid(std::string_view text);

// Classic resource binding: the request (resource omitted when empty), the
// bound JID from the reply (a StanzaError for an error reply), and the
// session request that old servers require.
Element buildBindRequest(const std::string& id, const std::string& resource);
std::string parseBindReply(const Element& reply);
bool sessionRequired(const Element& features);
Element buildSessionRequest(const std::string& id);

}  // namespace veltra::xmpp
