#pragma once
// Jid: an XMPP address "local@domain/resource", parsed, validated and
// normalised once. Every JID that enters the core becomes one of these, so
// comparisons and keys see one spelling: the local part goes through
// Nodeprep, the domain through Nameprep (both fold case) and the resource
// through Resourceprep (which keeps case and allows spaces).
//
// Splitting: the resource is everything after the first "/", the local part
// everything before the first "@" of what is left. The local part and the
// resource are optional, but a separator with nothing after it ("@d", "d/")
// is invalid. Each part is at most 1023 bytes once prepared; the domain loses
// one trailing dot. No part may hold control characters, and neither the
// local part nor the domain white space.

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltra::xmpp {

class Jid {
public:
    static constexpr std::size_t MAX_PART_BYTES = 1023;

    // No address at all (empty(); equal only to another empty Jid). Every
    // Jid obtained through parse or fromParts is valid.
    Jid() = default;

    // The JID, or nullopt with the reason in `reason` (when given): a short
    // fixed text such as "empty domain" that never repeats the input.
    static std::optional<Jid> parse(std::string_view text, std::string* reason = nullptr);
    // The same; throws veltra::Error named "JIDError" with the text
    // "invalid JID: <reason>".
    static Jid parseOrThrow(std::string_view text);
    // Builds a JID from its parts (empty local part or resource: none), with
    // the same checks; throws like parseOrThrow.
    static Jid fromParts(std::string_view local, std::string_view domain, std::string_view resource = {});

    bool empty() const noexcept { return full_.empty(); }
    std::string_view local() const noexcept { return std::string_view(full_).substr(0, localSize_); }
    std::string_view domain() const noexcept {
        return std::string_view(full_).substr(domainStart(), domainSize_);
    }
    std::string_view resource() const noexcept {
        return isBare() ? std::string_view() : std::string_view(full_).substr(bareSize() + 1);
    }
    bool isBare() const noexcept { return full_.size() == bareSize(); }

    // The same address without its resource.
    Jid bare() const;
    // The same address with another resource (empty: none); throws like
    // parseOrThrow when the resource is not valid.
    Jid withResource(std::string_view resource) const;

    // The normalised text.
    const std::string& full() const noexcept { return full_; }
    const std::string& toString() const noexcept { return full_; }
    // "local@domain" (or "domain"): the key of conversations, keys and senders.
    std::string bareString() const { return full_.substr(0, bareSize()); }

    bool operator==(const Jid& other) const noexcept { return full_ == other.full_; }
    std::strong_ordering operator<=>(const Jid& other) const noexcept { return full_ <=> other.full_; }

private:
    // From prepared parts (empty local part or resource: none).
    static Jid assemble(const std::string& local, const std::string& domain, const std::string& resource);

    std::size_t domainStart() const noexcept { return localSize_ == 0 ? 0 : localSize_ + 1; }
    std::size_t bareSize() const noexcept { return domainStart() + domainSize_; }

    // The parts are stored as the normalised text with the sizes of the local
    // part and the domain; neither can contain "@" or "/", so the text alone
    // determines the parts and comparing it compares the address.
    std::string full_;
    std::size_t localSize_ = 0;
    std::size_t domainSize_ = 0;
};

}  // namespace veltra::xmpp

template <>
struct std::hash<veltra::xmpp::Jid> {
    std::size_t operator()(const veltra::xmpp::Jid& jid) const noexcept {
        return std::hash<std::string>{}(jid.full());
    }
};
