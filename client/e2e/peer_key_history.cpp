/*
 * Keeps each contact's keys in one ordered vector whose last element is the current key. Lookups
 * return pointers or references into that storage, so don't hold them across a change to the
 * history. Both ways in, record and load, first ask holderOf whether another contact has the
 * fingerprint, then move a repeated key to the end instead of storing it twice.
 */
#include "client/e2e/peer_key_history.hpp"

#include <algorithm>

#include "common/error.hpp"

namespace veltra::e2e {
namespace {

// Static, so the reference keysOf returns for an unknown contact outlives the call.
const std::vector<PeerKey>& noKeys() {
    static const std::vector<PeerKey> none;
    return none;
}

// A given fingerprint decides alone; the key id counts only when the fingerprint is empty.
bool matches(const PeerKey& key, std::string_view fingerprint, std::string_view keyId) {
    if (!fingerprint.empty()) return key.fingerprint == fingerprint;
    return keyIdNames(key.fingerprint, keyId);
}

}  // namespace

bool keyIdNames(std::string_view fingerprint, std::string_view keyId) {
    // 40 digits less 16 puts the key id at offset 24. The length checks come first because substr
    // throws when the offset is past the end. The comparison is case-sensitive.
    return keyId.size() == 16 && fingerprint.size() == 40 && fingerprint.substr(24) == keyId;
}

const PeerKey* PeerKeyHistory::current(const std::string& jid) const {
    const auto found = keys_.find(jid);
    return found == keys_.end() || found->second.empty() ? nullptr : &found->second.back();
}

const std::vector<PeerKey>& PeerKeyHistory::keysOf(const std::string& jid) const {
    const auto found = keys_.find(jid);
    return found == keys_.end() ? noKeys() : found->second;
}

const PeerKey* PeerKeyHistory::find(const std::string& jid, std::string_view fingerprint,
                                    std::string_view keyId) const {
    if (fingerprint.empty() && keyId.empty()) return nullptr;
    for (const auto& key : keysOf(jid)) {
        if (matches(key, fingerprint, keyId)) return &key;
    }
    return nullptr;
}

std::optional<std::string> PeerKeyHistory::holderOf(std::string_view fingerprint,
                                                    std::string_view keyId) const {
    for (const auto& [jid, keys] : keys_) {
        if (find(jid, fingerprint, keyId) != nullptr) return jid;
    }
    return std::nullopt;
}

PeerKeyUpdate PeerKeyHistory::record(const std::string& jid, PeerKey key, std::int64_t now) {
    // Checked before keys_[jid], which would otherwise create an entry for a contact whose key is
    // then refused.
    if (auto holder = holderOf(key.fingerprint, {}); holder && *holder != jid) {
        throw Error("KeyError", "the key is held for another contact");
    }
    PeerKeyUpdate update;
    update.newFingerprint = key.fingerprint;
    auto& keys = keys_[jid];
    key.lastSeen = now;
    if (keys.empty()) {
        key.firstSeen = now;
        keys.push_back(std::move(key));
        update.change = PeerKeyUpdate::Change::added;
        return update;
    }
    // The stored record is overwritten, armored text included, but the change still reads
    // unchanged and the first-seen time carries over.
    if (keys.back().fingerprint == key.fingerprint) {
        key.firstSeen = keys.back().firstSeen;
        keys.back() = std::move(key);
        return update;
    }
    update.change = PeerKeyUpdate::Change::replaced;
    update.oldFingerprint = keys.back().fingerprint;
    const auto older = std::find_if(keys.begin(), keys.end(),
                                    [&](const PeerKey& held) { return held.fingerprint == key.fingerprint; });
    // With A first seen at 100 and B at 200, seeing A again at 300 reports B as the old
    // fingerprint, keeps 100 as A's first-seen time and leaves the order B, A.
    key.firstSeen = older == keys.end() ? now : older->firstSeen;
    if (older != keys.end()) keys.erase(older);
    keys.push_back(std::move(key));
    return update;
}

bool PeerKeyHistory::load(const std::string& jid, PeerKey key) {
    if (auto holder = holderOf(key.fingerprint, {}); holder && *holder != jid) return false;
    auto& keys = keys_[jid];
    const auto same = std::find_if(keys.begin(), keys.end(),
                                   [&](const PeerKey& held) { return held.fingerprint == key.fingerprint; });
    if (same != keys.end()) {
        // Merges the two spans before the held entry is erased: 100 to 300 joined with a held 50
        // to 200 becomes 50 to 300. The key moves to the end whatever its times.
        key.firstSeen = std::min(key.firstSeen, same->firstSeen);
        key.lastSeen = std::max(key.lastSeen, same->lastSeen);
        keys.erase(same);
    }
    keys.push_back(std::move(key));
    return true;
}

}  // namespace veltra::e2e
