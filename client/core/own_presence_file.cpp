/*
 * Reads and writes one JSON value as a whole file, without keeping a copy in memory. Loading turns
 * a missing or damaged file into null, while saving reports failure by throwing.
 */
#include "client/core/own_presence_file.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "common/error.hpp"
#include "common/log.hpp"

namespace veltra::core {

namespace {
constexpr std::string_view LOG_TAG = "core";
}

nlohmann::json OwnPresenceFile::load() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    // The last argument turns exceptions off, so bad input yields a discarded value.
    auto value = nlohmann::json::parse(text.str(), nullptr, false);
    if (value.is_discarded()) {
        log::warn(LOG_TAG, "the saved own presence in " + file_.string() + " does not parse; ignored");
        return nullptr;
    }
    return value;
}

void OwnPresenceFile::save(const nlohmann::json& value) {
    std::filesystem::path temporary = file_;
    // Same folder as the target, so the rename stays within one file system.
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << value.dump() << '\n';
        // Brings buffered write errors out before the check.
        out.flush();
        if (!out) throw Error("cannot write " + temporary.string());
    }
    std::error_code failure;
    std::filesystem::rename(temporary, file_, failure);
    if (failure) {
        std::filesystem::remove(temporary, failure);
        throw Error("cannot replace " + file_.string());
    }
}

}  // namespace veltra::core
