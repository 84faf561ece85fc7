/*
 * Builds the tables of commands and events and answers lookups in them by name. Five lists, one
 * for each area, are joined into one command table, while the events form a table of their own;
 * both are built on first use and then stay unchanged, so references and pointers into them remain
 * valid. The order of entries is the order in which the TypeScript module prints them. Apart from
 * the argument vectors, entries hold views of string literals and own no text, so text built at
 * run time must not be put into them. Nothing here registers a handler: contractMismatches()
 * compares the command table with what the dispatcher holds.
 */
#include "host/commands/contract.hpp"

#include <algorithm>

#include "host/commands/permissions.hpp"

namespace veltra::host {

namespace {

using enum ArgumentType;

// Shared by the direct and the staged send, so the page sees the same union for both. It narrows
// only the generated type: the dispatcher's check knows a plain string, which is why the handler
// of client_send_media compares the text itself.
constexpr std::string_view MEDIA_KIND = "'image' | 'file'";

// The commands of the host itself, and the only list with host-only entries and with explicit
// permissions. Host-only commands are left out of the generated TypeScript, but
// contractMismatches() still expects them to be registered. One permission may cover several
// commands: the three updater commands share "updater:default", so granting it for one grants it
// for all three.
std::vector<CommandContract> hostCommands() {
    // Fields are given by position: name, arguments, result, access, permission, summary. What is
    // left out takes its default, so {"settings_get", ..., "JsonValue"} is callable by the page,
    // with a derived permission and no summary. An entry that wants only a summary must still
    // spell out PageAccess::callable and an empty {} for the permission, or its text would land in
    // the wrong field. `string`, `object` and the like are ArgumentType values here, not C++
    // types.
    return {
        {"log_webview", {{"level", string, "ConsoleLevel"}, {"message", string}}, "null"},
        {"app_version", {}, "string", PageAccess::callable, "core:app:allow-version"},
        {"settings_get", {{"key", string}}, "JsonValue"},
        {"settings_set", {{"key", string}, {"value", anyJson}}, "null"},
        {"window_show", {}, "null", PageAccess::callable, "core:window:allow-show"},
        {"window_unminimize", {}, "null", PageAccess::callable, "core:window:allow-unminimize"},
        {"window_set_focus", {}, "null", PageAccess::callable, "core:window:allow-set-focus"},
        // Secrets never enter the page: the core signs in and runs OpenPGP natively.
        {"credential_set", {{"credential", object}}, "null", PageAccess::hostOnly},
        {"credential_get", {}, "JsonValue", PageAccess::hostOnly},
        {"credential_delete", {}, "null", PageAccess::hostOnly},
        {"pgp_generate_key", {{"userId", string}, {"password", string}}, "JsonValue", PageAccess::hostOnly},
        {"pgp_encrypt_sign",
         {{"recipientPublicKey", string},
          {"secretKey", string},
          {"secretKeyPassword", string},
          {"plaintext", string}},
         "string",
         PageAccess::hostOnly},
        {"pgp_decrypt_verify",
         {{"secretKey", string},
          {"secretKeyPassword", string},
          {"ciphertextB64", string},
          {"senderPublicKey", string}},
         "string",
         PageAccess::hostOnly},
        {"pgp_fingerprint", {{"publicKey", string}}, "string", PageAccess::hostOnly},
        {"pgp_escrow_secret",
         {{"secretKey", string}, {"recoveryCode", string}, {"password", string}},
         "string",
         PageAccess::hostOnly},
        {"pgp_unlock_escrowed",
         {{"escrowedBlob", string}, {"recoveryCode", string}},
         "string",
         PageAccess::hostOnly},
        {"pgp_unlock_escrowed_with_password",
         {{"escrowedBlob", string}, {"password", string}},
         "string",
         PageAccess::hostOnly},
        {"pgp_derive_escrow_passphrase", {{"password", string}}, "string", PageAccess::hostOnly},
        {"notif_permission_granted",
         {},
         "boolean",
         PageAccess::callable,
         {},
         "Whether a desktop notification service answers on this machine."},
        {"notif_request_permission",
         {},
         "boolean",
         PageAccess::callable,
         {},
         "The same question, asked as a request (a desktop without a permission prompt just answers)."},
        {"notif_send",
         {{"title", string}, {"body", string}, {"id", nullableString}, {"jid", string}},
         "null"},
        {"updater_status", {}, "UpdaterStatus", PageAccess::callable, "updater:default"},
        {"updater_check", {}, "UpdateCheckResult", PageAccess::callable, "updater:default"},
        {"updater_install",
         {{"version", string}},
         "UpdateInstallResult",
         PageAccess::callable,
         "updater:default",
         "Downloads, verifies and installs `version` (or a newer one found meanwhile); rejects with the "
         "reason."},
        {"process_restart", {}, "null", PageAccess::callable, "process:allow-restart"},
    };
}

// Sign-in, identity and presence. Every word in a shape that starts with a capital, such as
// ClientSnapshot, is gathered into the import from './clientTypes', so it has to be exported
// there; shapes such as "{ added: number; beginning: boolean }" are printed as they stand and need
// no import. A third field on an argument narrows only the page's type: `presence` is OwnPresence
// in TypeScript, while the dispatcher's declared type for it stays `object`.
std::vector<CommandContract> sessionCommands() {
    return {
        {"client_snapshot", {}, "ClientSnapshot"},
        {"client_auto_sign_in", {}, "AutoSignInResult"},
        {"client_sign_in",
         {{"username", string}, {"password", string}, {"resource", string}, {"recoveryCode", nullableString}},
         "SignInResult"},
        {"client_sign_out", {}, "null"},
        {"client_set_active_conversation", {{"jid", nullableString}}, "null"},
        {"client_take_focus_request",
         {},
         "string | null",
         PageAccess::callable,
         {},
         "A chat the host was asked to open (an xmpp: link) that the page has not picked up yet."},
        {"client_clear_new_messages", {{"jid", string}}, "null"},
        {"client_load_older_messages",
         {{"jid", string}},
         "{ added: number; beginning: boolean }",
         PageAccess::callable,
         {},
         "The page before the oldest held message (store, then server archive); its records come in a "
         "delta."},
        {"client_conversation_messages",
         {{"jid", string}},
         "MessageRecord[]",
         PageAccess::callable,
         {},
         "Every message the core holds for the conversation, in display order."},
        {"client_reset_preview", {}, "ResetPreview"},
        {"client_reset", {}, "null"},
        {"client_search_users", {{"query", string}}, "SearchResult[]"},
        {"client_open_contact", {{"jid", string}, {"name", nullableString}}, "null"},
        {"client_answer_subscription", {{"jid", string}, {"accept", boolean}}, "null"},
        {"client_set_own_presence", {{"presence", object, "OwnPresence"}}, "null"},
        {"client_clear_own_presence", {}, "null"},
        {"client_fingerprints", {{"jid", nullableString}}, "Fingerprints"},
        {"client_take_recovery_code",
         {},
         "string | null",
         PageAccess::callable,
         {},
         "The recovery code, once, for display only: never log it or keep it beyond the dialog showing it."},
        {"client_ack_recovery_code", {}, "null"},
        {"client_retry_key_restore", {{"recoveryCode", nullableString}}, "null"},
        {"client_start_new_identity", {}, "null"},
        {"client_unlock_with_previous_password",
         {{"password", string}},
         "{ recoveryCode: string | null }",
         PageAccess::callable,
         {},
         "The key locked by a password changed elsewhere; a new recovery code, for display only, when the "
         "key had none."},
        {"client_new_recovery_code",
         {},
         "string",
         PageAccess::callable,
         {},
         "A new recovery code, put on the server's key backup first; for display only."},
        {"client_change_password",
         {{"currentPassword", string}, {"newPassword", string}},
         "{ recoveryCode: string | null; credentialError: string | null }"},
    };
}

std::vector<CommandContract> messagingCommands() {
    return {
        {"client_send_message",
         {{"jid", string}, {"text", string}},
         "string",
         PageAccess::callable,
         {},
         "Stores the message and starts its delivery; the result is its id."},
        {"client_send_reply",
         {{"jid", string}, {"text", string}, {"replyTo", string}},
         "string",
         PageAccess::callable,
         {},
         "Like client_send_message, answering the message `replyTo` of that conversation."},
        {"client_send_edit",
         {{"jid", string}, {"messageId", string}, {"text", string}},
         "null",
         PageAccess::callable,
         {},
         "Corrects an own message; resolves once the correction went out (a refusal changes nothing)."},
        {"client_send_retract",
         {{"jid", string}, {"messageId", string}},
         "null",
         PageAccess::callable,
         {},
         "Withdraws an own message for both sides."},
        {"client_resend_message",
         {{"jid", string}, {"messageId", string}},
         "null",
         PageAccess::callable,
         {},
         "Sends a failed message again."},
        {"client_delete_conversation",
         {{"jid", string}},
         "null",
         PageAccess::callable,
         {},
         "Deletes the conversation for both sides; rejects (and keeps it) when the server refuses."},
        {"client_note_composing",
         {{"jid", string}},
         "null",
         PageAccess::callable,
         {},
         "The user typed in that conversation's composer: the core sends \"composing\" and, later, "
         "\"paused\"."},
    };
}

// Arguments must have the same names, types and order as in the handler's addCommand() call,
// because contractMismatches() compares the two lists position by position: swapping `data` and
// `mime` in one place is reported even though both are strings. `durationSeconds` is anyJson
// because ArgumentType has no kind for fractional numbers; the "number" beside it keeps the page
// from seeing the much wider JsonValue.
std::vector<CommandContract> mediaCommands() {
    return {
        {"client_send_media",
         {{"jid", string},
          {"kind", string, MEDIA_KIND},
          {"data", string},
          {"mime", string},
          {"name", nullableString},
          {"caption", nullableString}},
         "string",
         PageAccess::callable,
         {},
         "A picture or file read by the page, as base64; resolves with the new message's id once it went "
         "out."},
        {"client_send_voice",
         {{"jid", string}, {"data", string}, {"mime", string}, {"durationSeconds", anyJson, "number"}},
         "string",
         PageAccess::callable,
         {},
         "A recording, as base64, with the recorder's own MIME type."},
        {"client_stage_media",
         {{"size", integer}},
         "string",
         PageAccess::callable,
         {},
         "Announces a file handed over before it is sent: its bytes go as the body of a POST to "
         "\"veltra-media:upload/<token>\" (or in pieces); the token names it for a few minutes."},
        {"client_stage_media_piece",
         {{"token", string}, {"data", string}},
         "null",
         PageAccess::callable,
         {},
         "The next piece of a handed-over file (base64 of at most 4 MiB)."},
        {"client_send_staged_voice",
         {{"jid", string}, {"token", string}, {"mime", string}, {"durationSeconds", anyJson, "number"}},
         "string",
         PageAccess::callable,
         {},
         "Sends a recording handed over as a request body (see `client_stage_media`); like client_send_voice "
         "otherwise."},
        {"client_send_staged_media",
         {{"jid", string},
          {"kind", string, MEDIA_KIND},
          {"token", string},
          {"mime", string},
          {"name", nullableString},
          {"caption", nullableString}},
         "string",
         PageAccess::callable,
         {},
         "Sends a handed-over file once all of it is there; like client_send_media otherwise."},
        {"client_save_media",
         {{"jid", string}, {"messageId", string}, {"name", string}},
         "boolean",
         PageAccess::callable,
         {},
         "Saves a message's media through the desktop's \"Save as…\" dialog, with `name` suggested (the host "
         "cleans it). Resolves true once written, false when the user cancelled; rejects with the reason."},
    };
}

// Search, roster and storage. `limit` needs no narrower type, since an integer is already printed
// as "number", and a nullableString such as `jid` becomes "string | null", so the page has to pass
// null explicitly to search everywhere. For a result like "MessageSearchHit[]" only the name
// before the brackets goes into the import list.
std::vector<CommandContract> searchAndContactCommands() {
    return {
        {"client_search_messages",
         {{"query", string}, {"jid", nullableString}, {"limit", integer}},
         "MessageSearchHit[]",
         PageAccess::callable,
         {},
         "Full-text search of the local history, newest first; `jid` keeps to one conversation."},
        {"client_search_progress", {}, "SearchIndexProgress"},
        {"client_reveal_message",
         {{"jid", string}, {"messageId", string}},
         "boolean",
         PageAccess::callable,
         {},
         "Brings a stored message and its neighbours into the conversation; false when none is stored."},
        {"client_contacts", {}, "ContactEntry[]"},
        {"client_rename_contact",
         {{"jid", string}, {"name", string}},
         "null",
         PageAccess::callable,
         {},
         "Renames the roster item; an empty name clears it."},
        {"client_remove_contact",
         {{"jid", string}},
         "null",
         PageAccess::callable,
         {},
         "Removes the roster item and the subscriptions both ways; the history stays."},
        {"client_set_blocked", {{"jid", string}, {"blocked", boolean}}, "null"},
        {"client_storage_usage",
         {},
         "{ databaseBytes: number; mediaCacheBytes: number }",
         PageAccess::callable,
         {},
         "Bytes on disk: the local database with its journal, and the media cache."},
        {"client_clear_media_cache", {}, "null"},
    };
}

// Joins the lists in the order they are named here. Names must be unique across all five, and
// nothing checks this: a lookup would find only the first of two equal names, while the generated
// CommandTable would print both. A new list takes effect only once it is added to this loop.
std::vector<CommandContract> allCommands() {
    std::vector<CommandContract> all;
    // `part` is a copy on purpose. The elements of a braced list are const, so through a reference
    // the move below would quietly turn into a copy of each entry.
    for (auto part : {hostCommands(), sessionCommands(), messagingCommands(), mediaCommands(),
                      searchAndContactCommands()}) {
        // The move hands over the argument vector; the text fields are views, so copying them
        // costs next to nothing.
        for (auto& command : part) all.push_back(std::move(command));
    }
    return all;
}

// Events carry no access or permission, so every entry reaches the page's HostEventMap. Names with
// a hyphen are quoted there: "message-status" becomes 'message-status', while "status" stays bare.
// contractMismatches() looks at commands only, so when the payload sent for an event changes, its
// shape here has to be changed by hand. "Record<string, never>" stands for a payload without
// fields, and Record is taken out of the import list because TypeScript provides it.
std::vector<EventContract> allEvents() {
    return {
        // The session.
        {"status", "ConnectionStatus"},
        {"connected", "{ jid: string }"},
        {"error", "{ name: string; condition: string; text: string }",
         "An authentication failure reported by the connection."},
        // Messaging.
        {"conversations", "ConversationDelta"},
        {"message", "MessageEventPayload"},
        {"message-status", "{ id: string; status: DeliveryStatus; peer: string }"},
        {"message-acknowledged", "{ id: string; peer: string }",
         "The server took the message (stream management); `peer` is its conversation."},
        {"receipt", "{ id: string; from: string }", "The peer's device received the message `id`."},
        {"read-marker", "{ id: string; from: string }", "The peer read up to the message `id`."},
        {"chat-state", "{ from: string; state: ChatStateName }", "The peer's typing state changed."},
        {"focus-conversation", "string"},
        {"search-index", "SearchIndexProgress"},
        // Presence.
        {"own-presence", "OwnPresence"},
        {"roster", "{ jids: string[] }", "The roster was fetched at sign-in."},
        {"subscription-request", "{ jid: string }"},
        {"subscription-request-withdrawn", "{ jid: string }"},
        {"subscription-request-answered", "{ jid: string; accepted: boolean }",
         "The user answered the request (here or through another command)."},
        // Encryption.
        {"key-state", "{ state: KeyState; fingerprint: string }"},
        {"key-restored", "{ fingerprint: string; method: 'recovery-code' | 'password' }"},
        {"key-backup-required", "{ fingerprint: string }",
         "A new identity: its recovery code waits for `client_take_recovery_code`."},
        {"key-restore-failed", "{ reason: KeyRestoreFailure; text: string }"},
        {"recovery-code-not-needed", "{ fingerprint: string }",
         "A recovery code was typed at sign-in, but the key kept on this device opened with the password."},
        {"key-conflict", "{ fingerprint: string; publishedFingerprint: string }"},
        {"peer-key-changed", "{ jid: string; oldFingerprint: string; newFingerprint: string }"},
        {"store-error", "StoreFailure",
         "The store's writes started failing (said once until they succeed again)."},
        {"store-recovered", "Record<string, never>",
         "The store's writes succeed again: everything kept meanwhile is saved."},
        // The host's own.
        {"update-found", "UpdateInfo",
         "The host's background check found an update (it checks on its own schedule and on window focus)."},
        {"update-progress", "UpdateProgress", "The download of an update that `updater_install` runs."},
        {"notification-clicked", "{ jid: string }",
         "A desktop notification was clicked; `jid` is its conversation's bare JID."},
        {"desktop-theme-changed", "{ theme: 'light' | 'dark' }",
         "The desktop switched between its light and dark preference."},
        {"settings-changed", "{ key: string; value: JsonValue }",
         "An interface setting was written (by any caller); `value` is what it holds now."},
    };
}

// One search for both tables; an entry type only needs a `name` that compares with a string_view.
// The result points into `entries`, so the vector must outlive it: a temporary would bind to the
// parameter and leave the caller with a dangling pointer.
template <typename Entry>
const Entry* findByName(const std::vector<Entry>& entries, std::string_view name) {
    // A linear scan with exact, case-sensitive comparison that stops at the first match:
    // "App_version" does not find "app_version". The tables are short and keep their printing
    // order, so they are not sorted for a faster search.
    auto found = std::find_if(entries.begin(), entries.end(),
                              [name](const Entry& entry) { return entry.name == name; });
    // `&*found` turns the iterator into a plain pointer. The test for end() has to come first,
    // because end() must not be dereferenced.
    return found == entries.end() ? nullptr : &*found;
}

}  // namespace

// Callers get a reference to the one table and should not copy it: pointers from
// findCommandContract() point into this vector.
const std::vector<CommandContract>& commandContracts() {
    // Built on the first call, which C++ guarantees happens once even when several threads arrive
    // together. Being local to the function, it is also ready for code that runs during static
    // initialization, where a global table might not be built yet.
    static const std::vector<CommandContract> commands = allCommands();
    return commands;
}

// Built apart from the command table, on its own first call and with the same lifetime.
const std::vector<EventContract>& eventContracts() {
    static const std::vector<EventContract> events = allEvents();
    return events;
}

// The pointer stays valid for the rest of the program's normal run, so callers neither free it nor
// copy the entry. contractMismatches() takes nullptr as the sign that a registered command is not
// in the table.
const CommandContract* findCommandContract(std::string_view name) {
    return findByName(commandContracts(), name);
}

// Searches the event table only, so the name of a command, such as "app_version", gives nullptr
// here.
const EventContract* findEventContract(std::string_view name) {
    return findByName(eventContracts(), name);
}

// An explicit permission wins; otherwise the name is derived from the command's own. So
// "updater_check" gives "updater:default", and "settings_get" gives whatever
// allowPermissionFor("settings_get") returns. `access` is not looked at: a host-only command such
// as "credential_get" gets an identifier too, so code that grants permissions to the page has to
// check `access` itself.
std::string permissionOf(const CommandContract& command) {
    return command.permission.empty() ? allowPermissionFor(command.name) : std::string(command.permission);
}

}  // namespace veltra::host
