/*
 * Turns address text into a normalised Jid or a short reason for refusing it. The text is checked
 * for encoding and control characters, split into raw views, and each part is then prepared with
 * stringprep, measured and, for the domain, checked as a host; assemble joins the results and
 * records their sizes. The order matters, since decoding relies on checked UTF-8 and the host
 * rules rely on folded text. A refusal travels as a Failure, which the validating public functions
 * turn into nullopt or a JIDError.
 */
#include "xmpp/jid.hpp"

#include <stringprep.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/error.hpp"
#include "common/utf8.hpp"

namespace veltra::xmpp {
namespace {

enum class Part { local, domain, resource };

std::string_view partName(Part part) {
    switch (part) {
        case Part::local:
            return "local part";
        case Part::domain:
            return "domain";
        case Part::resource:
            return "resource";
    }
    return "part";
}

const Stringprep_profile* profileOf(Part part) {
    switch (part) {
        case Part::local:
            return stringprep_xmpp_nodeprep;
        case Part::domain:
            return stringprep_nameprep;
        case Part::resource:
            return stringprep_xmpp_resourceprep;
    }
    return stringprep_nameprep;
}

// Raw parts longer than this are refused before preparation, which keeps the
// cost of a hostile input bounded. Preparation rarely shrinks text, and never
// by half for any real address.
constexpr std::size_t MAX_RAW_PART_BYTES = 2 * Jid::MAX_PART_BYTES;

// Does not derive from std::exception, so a handler for that type would miss it. Helpers that
// throw it must run inside a try block that catches Failure, as in parse, fromParts and
// withResource.
class Failure {
public:
    explicit Failure(std::string reason) : reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

[[noreturn]] void failWith(std::string_view prefix, Part part, std::string_view suffix = {}) {
    throw Failure(std::string(prefix) + std::string(partName(part)) + std::string(suffix));
}

// Valid UTF-8 without C0, DEL or C1 control characters.
void checkText(std::string_view text) {
    if (!utf8::isValid(text)) throw Failure("not valid UTF-8");
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte
        // decides: C2 85 is refused here, while C2 A0 is left to the later steps.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (byte < 0x20 || byte == 0x7F || c1) throw Failure("control character");
    }
}

// Runs the part's stringprep profile. Unassigned code points are allowed
// (addresses are compared, not registered, here), so newer characters such as
// emoji in resources pass.
std::string stringprep(Part part, std::string_view text) {
    std::vector<std::uint32_t> codes;
    codes.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = 0;
        pos += utf8::decodeAt(text, pos, c);  // the text was checked before
        codes.push_back(c);
    }
    // Mapping grows a character into at most four; a normalised result that
    // still does not fit is longer than any part may be.
    const std::size_t capacity = std::max<std::size_t>(4 * codes.size(), Jid::MAX_PART_BYTES + 1);
    std::size_t length = codes.size();
    // The library works in place, so the vector is widened to the full capacity while length keeps
    // the count of real code points. For 3 characters the capacity is max(12, 1024) = 1024; for
    // 300 it is 1200.
    codes.resize(capacity);
    const int rc =
        stringprep_4i(codes.data(), &length, capacity, Stringprep_profile_flags(0), profileOf(part));
    switch (rc) {
        case STRINGPREP_OK:
            break;
        case STRINGPREP_TOO_SMALL_BUFFER:
            failWith("", part, " is too long");
        case STRINGPREP_CONTAINS_PROHIBITED:
            failWith("prohibited character in ", part);
        case STRINGPREP_BIDI_BOTH_L_AND_RAL:
        case STRINGPREP_BIDI_LEADTRAIL_NOT_RAL:
        case STRINGPREP_BIDI_CONTAINS_PROHIBITED:
            failWith("mixed text direction in ", part);
        default:
            failWith("cannot normalise ", part);
    }
    std::string prepared;
    prepared.reserve(length);
    for (std::size_t i = 0; i < length; ++i) utf8::append(static_cast<char32_t>(codes[i]), prepared);
    return prepared;
}

bool isAsciiHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A host name (labels of letters, digits, "-", "_" or non-ASCII characters
// separated by single dots), an IPv4 address (which is one) or an IPv6
// literal in brackets.
void checkDomain(std::string_view domain) {
    // front() needs a non-empty domain, which prepare ensures. Lower-case hex digits suffice
    // because Nameprep has already folded A to F. "[::1]" passes, while "[]" fails the size test.
    if (domain.front() == '[') {
        const bool literal =
            domain.size() > 2 && domain.back() == ']' &&
            std::all_of(domain.begin() + 1, domain.end() - 1, [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
            });
        if (!literal) throw Failure("invalid IP literal in domain");
        return;
    }
    bool labelStart = true;
    for (const char c : domain) {
        if (c == '.') {
            if (labelStart) throw Failure("empty label in domain");
            labelStart = true;
            continue;
        }
        labelStart = false;
        if (c == ' ') throw Failure("white space in domain");
        // Bytes of non-ASCII characters pass, as the profile has already judged them. The ASCII
        // test also stops stray separators: "a@b@c" splits into "a" and "b@c", and the second "@"
        // is refused here.
        if (static_cast<unsigned char>(c) < 0x80 && !isAsciiHostCharacter(c)) {
            throw Failure("prohibited character in domain");
        }
    }
    if (labelStart) throw Failure("empty label in domain");
}

// Size is tested twice: 2046 raw bytes bound the work, 1023 prepared bytes bound the result.
// Emptiness is tested twice because preparation can delete characters: a part holding just a soft
// hyphen becomes empty.
std::string prepare(Part part, std::string_view raw) {
    if (raw.empty()) failWith("", part, " is empty");
    if (raw.size() > MAX_RAW_PART_BYTES) failWith("", part, " is too long");
    std::string prepared = stringprep(part, raw);
    // The dot goes before the size and host checks, so "example.org." becomes "example.org" and
    // the dot does not count towards the limit. A second one stays: "example.org.." is refused for
    // its empty label.
    if (part == Part::domain && !prepared.empty() && prepared.back() == '.') prepared.pop_back();
    if (prepared.empty()) failWith("", part, " is empty");
    if (prepared.size() > Jid::MAX_PART_BYTES) failWith("", part, " is too long");
    if (part == Part::domain) checkDomain(prepared);
    return prepared;
}

// Splits by the first "/", then by the first "@" before it.
struct RawParts {
    std::string_view local;
    std::string_view domain;
    std::string_view resource;
    bool hasLocal = false;
    bool hasResource = false;
};

// Cutting at the slash first keeps an "@" in the resource out of the search: "example.org/a@b" has
// no local part. The flags tell an absent part from an empty one, so "@d" reaches prepare and is
// refused. The views point into the caller's text and must not outlive it.
RawParts split(std::string_view text) {
    RawParts parts;
    const auto slash = text.find('/');
    if (slash != std::string_view::npos) {
        parts.hasResource = true;
        parts.resource = text.substr(slash + 1);
        text = text.substr(0, slash);
    }
    const auto at = text.find('@');
    if (at != std::string_view::npos) {
        parts.hasLocal = true;
        parts.local = text.substr(0, at);
        text = text.substr(at + 1);
    }
    parts.domain = text;
    return parts;
}

}  // namespace

Jid Jid::assemble(const std::string& local, const std::string& domain, const std::string& resource) {
    Jid jid;
    jid.full_.reserve(local.size() + domain.size() + resource.size() + 2);
    if (!local.empty()) jid.full_.append(local).push_back('@');
    jid.full_.append(domain);
    if (!resource.empty()) jid.full_.append(1, '/').append(resource);
    jid.localSize_ = local.size();
    jid.domainSize_ = domain.size();
    return jid;
}

std::optional<Jid> Jid::parse(std::string_view text, std::string* reason) {
    try {
        if (text.empty()) throw Failure("empty address");
        if (text.size() > 3 * MAX_RAW_PART_BYTES + 2) throw Failure("address is too long");
        checkText(text);
        const RawParts raw = split(text);
        const std::string local = raw.hasLocal ? prepare(Part::local, raw.local) : std::string();
        const std::string domain = prepare(Part::domain, raw.domain);
        const std::string resource = raw.hasResource ? prepare(Part::resource, raw.resource) : std::string();
        return assemble(local, domain, resource);
    } catch (const Failure& failure) {
        if (reason != nullptr) *reason = failure.reason();
        return std::nullopt;
    }
}

Jid Jid::parseOrThrow(std::string_view text) {
    std::string reason;
    auto jid = parse(text, &reason);
    if (!jid) throw Error("JIDError", "invalid JID: " + reason);
    return *std::move(jid);
}

Jid Jid::fromParts(std::string_view local, std::string_view domain, std::string_view resource) {
    try {
        // The parts are not split again, so a "/" inside the domain is refused by checkDomain
        // instead of starting a resource. Unlike in parse, an empty local part or resource means
        // none.
        for (const auto part : {local, domain, resource}) checkText(part);
        return assemble(local.empty() ? std::string() : prepare(Part::local, local),
                        prepare(Part::domain, domain),
                        resource.empty() ? std::string() : prepare(Part::resource, resource));
    } catch (const Failure& failure) {
        throw Error("JIDError", "invalid JID: " + failure.reason());
    }
}

Jid Jid::bare() const {
    Jid jid;
    jid.full_ = bareString();
    jid.localSize_ = localSize_;
    jid.domainSize_ = domainSize_;
    return jid;
}

Jid Jid::withResource(std::string_view resource) const {
    try {
        // An empty Jid has no domain to carry a resource; without this test assemble would produce
        // text such as "/x".
        if (empty()) throw Failure("domain is empty");
        checkText(resource);
        return assemble(std::string(local()), std::string(domain()),
                        resource.empty() ? std::string() : prepare(Part::resource, resource));
    } catch (const Failure& failure) {
        throw Error("JIDError", "invalid JID: " + failure.reason());
    }
}

}  // namespace veltra::xmpp
