#pragma once
// Where the user's own presence is remembered between runs: the value of
// "veltra.ownPresence" in the interface settings (settings.json). The host owns that file;
// it hands the core an implementation of this interface, so the core never includes host
// code and there is one writer of the file.

#include <nlohmann/json.hpp>

namespace veltra::presence {

inline constexpr const char* OWN_PRESENCE_SETTING = "veltra.ownPresence";

class OwnPresenceStorage {
public:
    virtual ~OwnPresenceStorage() = default;
    // The stored value, null when there is none. May throw when the settings cannot be read.
    virtual nlohmann::json load() = 0;
    // Replaces the stored value; throws veltra::Error when it cannot be written.
    virtual void save(const nlohmann::json& value) = 0;
};

// Keeps the value in memory only: for runs without a settings file (tools, tests of other parts).
class MemoryOwnPresenceStorage final : public OwnPresenceStorage {
public:
    nlohmann::json load() override { return value_; }
    void save(const nlohmann::json& value) override { value_ = value; }

private:
    nlohmann::json value_;
};

}  // namespace veltra::presence
