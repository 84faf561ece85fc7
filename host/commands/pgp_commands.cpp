/*
 * Registers the OpenPGP commands through one helper, addCrypto, so that they share the same path.
 * The handler copies the arguments and queues a job; a worker runs the command's function, turns
 * an exception into a failure, wipes the argument copy and posts the answer to the main thread.
 * The lambdas at the end only map named arguments to library calls and shape the result as JSON.
 */
#include "host/commands/pgp_commands.hpp"

#include <memory>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "pgp/escrow.hpp"
#include "pgp/openpgp.hpp"

namespace veltra::host {

namespace {

using Work = std::function<Json(const Json& arguments)>;

// The name must be one listed in the same addCrypto call: the dispatcher has then checked that it
// is present and a string. An unlisted name may be missing, and at() would throw.
std::string text(const Json& arguments, const char* name) {
    return arguments.at(name).get<std::string>();
}

// Overwrites the copied secrets before the copy is freed.
void wipeStrings(Json& value) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        volatile char* bytes = s.data();
        for (std::size_t i = 0; i < s.size(); ++i) bytes[i] = 0;
        return;
    }
    if (value.is_structured()) {
        for (auto& member : value) wipeStrings(member);
    }
}

void addCrypto(Dispatcher& dispatcher, WorkerPool& crypto, TaskRunner& tasks, std::string name,
               std::vector<const char*> argumentNames, Work work) {
    std::vector<Argument> arguments;
    // Every argument becomes a required string, so a command that needs another type or an
    // optional argument can't be added through this helper as it stands.
    for (const char* argument : argumentNames) arguments.push_back({argument, ArgumentType::string});
    dispatcher.addCommand(
        std::move(name), std::move(arguments),
        [&crypto, &tasks, work = std::move(work)](const Json& args, Reply reply) {
            // The call owns a copy of its arguments: the caller's object is gone by the time the worker runs.
            auto owned = std::make_shared<Json>(args);
            // A std::function may be copied, so the job holds the arguments by shared_ptr: its
            // copies all point to one Json, and one wipe covers them. The work is captured by copy
            // because the handler has to serve further calls.
            crypto.post([&tasks, work, owned, reply = std::move(reply)]() mutable {
                CommandResult result;
                try {
                    result = CommandResult::success(work(*owned));
                } catch (const Error& e) {
                    result = CommandResult::failure(e.text());
                } catch (const std::exception& e) {
                    result = CommandResult::failure(std::string("OpenPGP: ") + e.what());
                }
                // Reached after success and after either caught failure, and done before the
                // answer is posted, so the argument copy does not wait for the main thread.
                wipeStrings(*owned);
                owned.reset();
                tasks.postToMain([reply = std::move(reply), result = std::move(result)]() mutable {
                    reply(std::move(result));
                });
            });
        });
}

}  // namespace

void registerPgpCommands(Dispatcher& dispatcher, WorkerPool& crypto, TaskRunner& tasks) {
    addCrypto(dispatcher, crypto, tasks, "pgp_generate_key", {"userId", "password"}, [](const Json& args) {
        const pgp::GeneratedKey key = pgp::generateKey(text(args, "userId"), text(args, "password"));
        // Nested braces of name and value pairs build a JSON object, here with three members.
        return Json{
            {"public_key", key.publicKey}, {"private_key", key.privateKey}, {"fingerprint", key.fingerprint}};
    });
    addCrypto(dispatcher, crypto, tasks, "pgp_encrypt_sign",
              {"recipientPublicKey", "secretKey", "secretKeyPassword", "plaintext"}, [](const Json& args) {
                  // Parentheses are deliberate in these wrappers: Json{x} can produce a
                  // one-element array instead of the value. The arguments are passed by position
                  // and are all strings, so the compiler would not notice two of them swapped.
                  return Json(pgp::encryptSign(text(args, "recipientPublicKey"), text(args, "secretKey"),
                                               text(args, "secretKeyPassword"), text(args, "plaintext")));
              });
    addCrypto(dispatcher, crypto, tasks, "pgp_decrypt_verify",
              {"secretKey", "secretKeyPassword", "ciphertextB64", "senderPublicKey"}, [](const Json& args) {
                  return Json(pgp::decryptVerify(text(args, "secretKey"), text(args, "secretKeyPassword"),
                                                 text(args, "ciphertextB64"), text(args, "senderPublicKey")));
              });
    addCrypto(dispatcher, crypto, tasks, "pgp_fingerprint", {"publicKey"},
              [](const Json& args) { return Json(pgp::fingerprint(text(args, "publicKey"))); });
    addCrypto(dispatcher, crypto, tasks, "pgp_escrow_secret", {"secretKey", "recoveryCode", "password"},
              [](const Json& args) {
                  return Json(pgp::escrowSecret(text(args, "secretKey"), text(args, "recoveryCode"),
                                                text(args, "password")));
              });
    addCrypto(dispatcher, crypto, tasks, "pgp_unlock_escrowed", {"escrowedBlob", "recoveryCode"},
              [](const Json& args) {
                  return Json(pgp::unlockEscrowed(text(args, "escrowedBlob"), text(args, "recoveryCode")));
              });
    addCrypto(
        dispatcher, crypto, tasks, "pgp_unlock_escrowed_with_password", {"escrowedBlob", "password"},
        [](const Json& args) {
            return Json(pgp::unlockEscrowedWithPassword(text(args, "escrowedBlob"), text(args, "password")));
        });
    addCrypto(dispatcher, crypto, tasks, "pgp_derive_escrow_passphrase", {"password"},
              [](const Json& args) { return Json(pgp::deriveEscrowPassphrase(text(args, "password"))); });
}

}  // namespace veltra::host
