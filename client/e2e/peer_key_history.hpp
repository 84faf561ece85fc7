#pragma once
// PeerKeyHistory: every key this device has seen for each contact, pure (no I/O, no OpenPGP).
//
// Rules:
// - A contact's current key (the one to encrypt to) is the one seen last; the older ones stay
//   so that what the contact signed with them still verifies.
// - A key is one contact's only: a key already held for another contact is refused.
// - Seeing a key again moves it to the front (current) and updates its last-seen time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::e2e {

struct PeerKey {
    std::string publicKey;  // armored
    std::string fingerprint;
    std::int64_t firstSeen = 0;  // milliseconds since the Unix epoch
    std::int64_t lastSeen = 0;
};

struct PeerKeyUpdate {
    enum class Change { added, unchanged, replaced };
    Change change = Change::unchanged;
    std::string oldFingerprint;  // replaced only
    std::string newFingerprint;
};

// A version-4 key id is the last 16 hexadecimal digits of its fingerprint.
bool keyIdNames(std::string_view fingerprint, std::string_view keyId);

class PeerKeyHistory {
public:
    const PeerKey* current(const std::string& jid) const;
    // Oldest first; the last is the current one.
    const std::vector<PeerKey>& keysOf(const std::string& jid) const;
    // The contact's key with this fingerprint, or else whose key id is `keyId`.
    const PeerKey* find(const std::string& jid, std::string_view fingerprint, std::string_view keyId) const;
    // The contact who holds such a key, if any.
    std::optional<std::string> holderOf(std::string_view fingerprint, std::string_view keyId) const;

    // `key` seen for `jid` at `now`. Throws a "KeyError" when another contact holds it.
    PeerKeyUpdate record(const std::string& jid, PeerKey key, std::int64_t now);
    // A stored key, oldest first; it becomes current. Refused (false) when another contact holds it.
    bool load(const std::string& jid, PeerKey key);
    void clear() { keys_.clear(); }

private:
    std::map<std::string, std::vector<PeerKey>> keys_;
};

}  // namespace veltra::e2e
