#pragma once
// The OpenPGP and key escrow commands (pgp_generate_key, pgp_encrypt_sign,
// pgp_decrypt_verify, pgp_fingerprint, pgp_escrow_secret, pgp_unlock_escrowed,
// pgp_unlock_escrowed_with_password, pgp_derive_escrow_passphrase). Each call
// runs on the crypto workers and answers on the main thread, so the window
// stays responsive during key generation and password derivation; calls are
// independent and may overlap. The host keeps nothing between calls. A failure
// answers the library's error text ("OpenPGP: …").

#include "host/commands/dispatcher.hpp"
#include "host/commands/host_commands.hpp"
#include "host/commands/worker_pool.hpp"

namespace veltra::host {

// The pool and the runner must outlive the dispatcher.
void registerPgpCommands(Dispatcher& dispatcher, WorkerPool& crypto, TaskRunner& tasks);

}  // namespace veltra::host
