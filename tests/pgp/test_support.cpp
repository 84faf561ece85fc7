#include "tests/pgp/test_support.hpp"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <stdexcept>

#include "common/base64.hpp"

namespace veltra::pgp::testing {
namespace {

TestKey makeKey(std::string userId, std::string password) {
    TestKey key{std::move(userId), std::move(password), {}};
    key.key = generateKey(key.userId, key.password);
    return key;
}

void ok(rnp_result_t result) {
    if (result != RNP_SUCCESS) throw std::runtime_error(rnp_result_to_string(result));
}

}  // namespace

const TestKey& alice() {
    static const TestKey key = makeKey("alice@example.org", "alice password");
    return key;
}

const TestKey& bob() {
    static const TestKey key = makeKey("bob@example.org", "пароль bob ✓");
    return key;
}

const std::string& publicKeyWithoutSubkey() {
    static const std::string text = [] {
        rnp_ffi_t ffi = nullptr;
        ok(rnp_ffi_create(&ffi, "GPG", "GPG"));
        rnp_op_generate_t op = nullptr;
        ok(rnp_op_generate_create(&op, ffi, "EDDSA"));
        ok(rnp_op_generate_set_userid(op, "nosubkey@example.org"));
        ok(rnp_op_generate_execute(op));
        rnp_key_handle_t key = nullptr;
        ok(rnp_op_generate_get_key(op, &key));
        rnp_output_t output = nullptr;
        ok(rnp_output_to_memory(&output, 0));
        ok(rnp_key_export(key, output, RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_ARMORED));
        std::uint8_t* buffer = nullptr;
        std::size_t size = 0;
        ok(rnp_output_memory_get_buf(output, &buffer, &size, false));
        std::string result(reinterpret_cast<char*>(buffer), size);
        rnp_output_destroy(output);
        rnp_key_handle_destroy(key);
        rnp_op_generate_destroy(op);
        rnp_ffi_destroy(ffi);
        return result;
    }();
    return text;
}

nlohmann::json dumpPackets(const detail::Bytes& bytes) {
    rnp_input_t input = nullptr;
    ok(rnp_input_from_memory(&input, bytes.data(), bytes.size(), false));
    char* json = nullptr;
    const rnp_result_t result = rnp_dump_packets_to_json(input, 0, &json);
    rnp_input_destroy(input);
    ok(result);
    auto parsed = nlohmann::json::parse(json);
    rnp_buffer_destroy(json);
    return parsed;
}

nlohmann::json dumpArmored(const std::string& armored, detail::ArmorType type) {
    return dumpPackets(detail::dearmor(armored, type));
}

nlohmann::json dumpBase64(const std::string& base64Text) {
    auto bytes = base64::decode(base64Text);
    if (!bytes) throw std::runtime_error("not base64");
    return dumpPackets(detail::Bytes(bytes->begin(), bytes->end()));
}

std::string subkeyId(const std::string& publicKey) {
    for (const auto& packet : dumpArmored(publicKey, detail::ArmorType::publicKey)) {
        if (packet["header"]["tag"] == detail::tags::publicSubkey) return packet["keyid"];
    }
    throw std::runtime_error("no subkey");
}

int lastPacketVersion(const detail::Bytes& bytes) {
    const auto packets = detail::walkPackets(bytes);
    return bytes.at(packets.back().bodyStart);
}

std::vector<int> tagsOf(const nlohmann::json& packets) {
    std::vector<int> tags;
    for (const auto& packet : packets) tags.push_back(packet["header"]["tag"]);
    return tags;
}

}  // namespace veltra::pgp::testing
