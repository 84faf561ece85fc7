// Per-call costs of the OpenPGP service. Goal: the session API at or under
// 1 ms per message operation (sign+encrypt, decrypt+verify).

#include <benchmark/benchmark.h>

#include "pgp/escrow.hpp"
#include "pgp/key_session.hpp"
#include "pgp/openpgp.hpp"

namespace {

using namespace veltra::pgp;

// Both pairs are generated when the object is constructed, so creating one costs two key
// generations.
struct Keys {
    GeneratedKey alice = generateKey("alice@example.org", "alice password");
    GeneratedKey bob = generateKey("bob@example.org", "bob password");
};

// The pairs are made on the first call and shared from then on. Benchmarks call this before their
// loop, which keeps the generation out of the measured time even for whichever runs first.
const Keys& keys() {
    static const Keys made;
    return made;
}

// A typical chat payload: a signcrypt element around a short text.
const std::string message =
    "<signcrypt xmlns='urn:xmpp:openpgp:0'><to jid='bob@example.org'/><time stamp='1765780000'/><payload>"
    "<body xmlns='jabber:client'>See you at eight, the usual place?</body>"
    "<request xmlns='urn:xmpp:receipts'/></payload></signcrypt>";

void GenerateKey(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(generateKey("carol@example.org", "carol password"));
}
BENCHMARK(GenerateKey)->Unit(benchmark::kMillisecond);

// The private key and its password are passed in on every call, so nothing carries over between
// iterations. SessionEncryptSign measures the same operation with the key unlocked once.
void StatelessEncryptSign(benchmark::State& state) {
    const auto& k = keys();
    for (auto _ : state)
        benchmark::DoNotOptimize(encryptSign(k.bob.publicKey, k.alice.privateKey, "alice password", message));
}
BENCHMARK(StatelessEncryptSign)->Unit(benchmark::kMillisecond);

void StatelessDecryptVerify(benchmark::State& state) {
    const auto& k = keys();
    // Encrypted once, outside the loop, so only decryption is timed. Alice signs, so her public
    // key does the verifying while bob's private key decrypts.
    const std::string ciphertext =
        encryptSign(k.bob.publicKey, k.alice.privateKey, "alice password", message);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            decryptVerify(k.bob.privateKey, "bob password", ciphertext, k.alice.publicKey));
    }
}
BENCHMARK(StatelessDecryptVerify)->Unit(benchmark::kMillisecond);

void SessionUnlock(benchmark::State& state) {
    const auto& k = keys();
    for (auto _ : state) {
        // A new session in each iteration makes every unlock start from nothing; its construction
        // and destruction are part of the figure.
        KeySession session;
        session.unlock(k.alice.privateKey, "alice password");
    }
}
BENCHMARK(SessionUnlock)->Unit(benchmark::kMillisecond);

void SessionEncryptSign(benchmark::State& state) {
    const auto& k = keys();
    KeySession session;
    // Unlocking happens before the loop, leaving only the per-message cost that the 1 ms goal is
    // about. This is why the result is shown in microseconds.
    session.unlock(k.alice.privateKey, "alice password");
    for (auto _ : state) benchmark::DoNotOptimize(session.encryptSign(k.bob.publicKey, message));
}
BENCHMARK(SessionEncryptSign)->Unit(benchmark::kMicrosecond);

void SessionDecryptVerify(benchmark::State& state) {
    const auto& k = keys();
    KeySession session;
    session.unlock(k.bob.privateKey, "bob password");
    // The ciphertext comes from the stateless function, which works because a session reads the
    // same message format.
    const std::string ciphertext =
        encryptSign(k.bob.publicKey, k.alice.privateKey, "alice password", message);
    for (auto _ : state) benchmark::DoNotOptimize(session.decryptVerify(ciphertext, k.alice.publicKey));
}
BENCHMARK(SessionDecryptVerify)->Unit(benchmark::kMicrosecond);

void Fingerprint(benchmark::State& state) {
    const auto& k = keys();
    for (auto _ : state) benchmark::DoNotOptimize(fingerprint(k.alice.publicKey));
}
BENCHMARK(Fingerprint)->Unit(benchmark::kMicrosecond);

// Needs no key pair: the password is the only input.
void DeriveEscrowPassphrase(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(deriveEscrowPassphrase("account password"));
}
BENCHMARK(DeriveEscrowPassphrase)->Unit(benchmark::kMillisecond);

// The secret is sealed for two ways in, the code and the account password; the two benchmarks
// below open such a blob with one of them each.
void EscrowSecret(benchmark::State& state) {
    const auto& k = keys();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            escrowSecret(k.alice.privateKey, "ABCDEFGHJKLMNPQRSTUVWXYZ", "account password"));
    }
}
BENCHMARK(EscrowSecret)->Unit(benchmark::kMillisecond);

// The blob is made once before the loop, and the code alone opens it.
void UnlockEscrowedWithCode(benchmark::State& state) {
    const auto& k = keys();
    const std::string blob = escrowSecret(k.alice.privateKey, "ABCDEFGHJKLMNPQRSTUVWXYZ", "account password");
    for (auto _ : state) benchmark::DoNotOptimize(unlockEscrowed(blob, "ABCDEFGHJKLMNPQRSTUVWXYZ"));
}
BENCHMARK(UnlockEscrowedWithCode)->Unit(benchmark::kMillisecond);

// Opens the same kind of blob through the password instead. It is measured separately because the
// two ways in are different calls and need not cost the same.
void UnlockEscrowedWithPassword(benchmark::State& state) {
    const auto& k = keys();
    const std::string blob = escrowSecret(k.alice.privateKey, "ABCDEFGHJKLMNPQRSTUVWXYZ", "account password");
    for (auto _ : state) benchmark::DoNotOptimize(unlockEscrowedWithPassword(blob, "account password"));
}
BENCHMARK(UnlockEscrowedWithPassword)->Unit(benchmark::kMillisecond);

}  // namespace
