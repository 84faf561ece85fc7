#include "host/commands/permissions.hpp"

#include <algorithm>
#include <map>

namespace veltra::host {

namespace {

std::string hyphenated(std::string_view command) {
    std::string out(command);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// The host's own commands; each has an "allow-…" and a "deny-…" permission.
const std::vector<std::string_view>& ownCommands() {
    static const std::vector<std::string_view> commands{
        "log_webview",
        "pgp_generate_key",
        "pgp_encrypt_sign",
        "pgp_decrypt_verify",
        "pgp_fingerprint",
        "pgp_escrow_secret",
        "pgp_unlock_escrowed",
        "pgp_unlock_escrowed_with_password",
        "pgp_derive_escrow_passphrase",
        "credential_set",
        "credential_get",
        "credential_delete",
        "notif_send",
        "notif_permission_granted",
        "notif_request_permission",
        "set_unread_count",
        "settings_get",
        "settings_set",
        "client_snapshot",
        "client_auto_sign_in",
        "client_sign_in",
        "client_sign_out",
        "client_set_active_conversation",
        "client_take_focus_request",
        "client_clear_new_messages",
        "client_conversation_messages",
        "client_load_older_messages",
        "client_search_users",
        "client_open_contact",
        "client_answer_subscription",
        "client_set_own_presence",
        "client_clear_own_presence",
        "client_fingerprints",
        "client_take_recovery_code",
        "client_ack_recovery_code",
        "client_retry_key_restore",
        "client_start_new_identity",
        "client_reset_preview",
        "client_reset",
        "client_send_message",
        "client_send_reply",
        "client_send_edit",
        "client_send_retract",
        "client_resend_message",
        "client_delete_conversation",
        "client_note_composing",
        "client_send_media",
        "client_send_voice",
        "client_save_media",
        "client_stage_media",
        "client_stage_media_piece",
        "client_send_staged_media",
        "client_send_staged_voice",
        "client_search_messages",
        "client_search_progress",
        "client_reveal_message",
        "client_contacts",
        "client_rename_contact",
        "client_remove_contact",
        "client_set_blocked",
        "client_storage_usage",
        "client_clear_media_cache",
    };
    return commands;
}

// Permissions of the shell and its services, by the commands through which this host offers them.
const std::map<std::string, std::set<std::string>, std::less<>>& servicePermissions() {
    static const std::map<std::string, std::set<std::string>, std::less<>> table{
        {"core:default", {"app_version"}},
        {"core:app:allow-version", {"app_version"}},
        {"core:window:allow-show", {"window_show"}},
        {"core:window:allow-unminimize", {"window_unminimize"}},
        {"core:window:allow-set-focus", {"window_set_focus"}},
        {"core:window:allow-hide", {"window_hide"}},
        {"core:window:allow-set-badge-count", {"window_set_badge_count"}},
        {"core:window:allow-set-badge-label", {"window_set_badge_label"}},
        {"core:window:allow-set-overlay-icon", {"window_set_overlay_icon"}},
        {"opener:default", {"opener_open_url", "opener_reveal_item_in_dir"}},
        {"updater:default",
         {"updater_status", "updater_check", "updater_download", "updater_install",
          "updater_download_and_install"}},
        {"process:default", {}},
        {"process:allow-restart", {"process_restart"}},
        {"process:allow-exit", {"process_exit"}},
        {"notification:default",
         {"notification_is_permission_granted", "notification_request_permission", "notification_notify"}},
    };
    return table;
}

}  // namespace

std::string allowPermissionFor(std::string_view command) {
    return "allow-" + hyphenated(command);
}
std::string denyPermissionFor(std::string_view command) {
    return "deny-" + hyphenated(command);
}

Capability localhostRemoteCapability(unsigned short port) {
    // The page reaches the store only through the native core, so no "sql:" permission
    // is granted here. Nor any credential, OpenPGP or escrow command: the core signs in
    // and runs OpenPGP natively, and secrets never enter the page.
    return Capability{
        "localhost-remote",
        "http://localhost:" + std::to_string(port),
        {"main"},
        {
            "core:default",
            "opener:default",
            "updater:default",
            "process:default",
            "process:allow-restart",
            "process:allow-exit",
            "core:window:allow-set-badge-count",
            "core:window:allow-set-badge-label",
            "core:window:allow-set-overlay-icon",
            "core:window:allow-show",
            "core:window:allow-unminimize",
            "core:window:allow-set-focus",
            "core:window:allow-hide",
            "notification:default",
            "allow-set-unread-count",
            "allow-notif-permission-granted",
            "allow-notif-request-permission",
            "allow-notif-send",
            "allow-log-webview",
            "allow-settings-get",
            "allow-settings-set",
            "allow-client-snapshot",
            "allow-client-auto-sign-in",
            "allow-client-sign-in",
            "allow-client-sign-out",
            "allow-client-set-active-conversation",
            "allow-client-take-focus-request",
            "allow-client-clear-new-messages",
            "allow-client-conversation-messages",
            "allow-client-load-older-messages",
            "allow-client-search-users",
            "allow-client-open-contact",
            "allow-client-answer-subscription",
            "allow-client-set-own-presence",
            "allow-client-clear-own-presence",
            "allow-client-fingerprints",
            "allow-client-take-recovery-code",
            "allow-client-ack-recovery-code",
            "allow-client-retry-key-restore",
            "allow-client-start-new-identity",
            "allow-client-reset-preview",
            "allow-client-reset",
            "allow-client-send-message",
            "allow-client-send-reply",
            "allow-client-send-edit",
            "allow-client-send-retract",
            "allow-client-resend-message",
            "allow-client-delete-conversation",
            "allow-client-note-composing",
            "allow-client-send-media",
            "allow-client-send-voice",
            "allow-client-media-bytes",
            "allow-client-save-media",
            "allow-client-media-piece",
            "allow-client-stage-media",
            "allow-client-stage-media-piece",
            "allow-client-send-staged-media",
            "allow-client-send-staged-voice",
            "allow-client-search-messages",
            "allow-client-search-progress",
            "allow-client-reveal-message",
            "allow-client-contacts",
            "allow-client-rename-contact",
            "allow-client-remove-contact",
            "allow-client-set-blocked",
            "allow-client-storage-usage",
            "allow-client-clear-media-cache",
        },
    };
}

PermissionEffect permissionEffect(std::string_view permission) {
    PermissionEffect effect;
    for (std::string_view command : ownCommands()) {
        if (permission == allowPermissionFor(command)) effect.allows.insert(std::string(command));
        if (permission == denyPermissionFor(command)) effect.denies.insert(std::string(command));
    }
    const auto& services = servicePermissions();
    if (auto it = services.find(permission); it != services.end()) effect.allows = it->second;
    return effect;
}

void PermissionTable::addCapability(Capability capability) {
    capabilities_.push_back(std::move(capability));
}

bool PermissionTable::isAllowed(std::string_view window, std::string_view origin,
                                std::string_view command) const {
    bool allowed = false;
    for (const auto& capability : capabilities_) {
        if (capability.origin != origin) continue;
        if (std::find(capability.windows.begin(), capability.windows.end(), window) ==
            capability.windows.end()) {
            continue;
        }
        for (const auto& permission : capability.permissions) {
            const PermissionEffect effect = permissionEffect(permission);
            if (effect.denies.count(std::string(command))) return false;
            if (effect.allows.count(std::string(command))) allowed = true;
        }
    }
    return allowed;
}

std::string originOf(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return {};
    auto end = url.find_first_of("/?#", scheme + 3);
    std::string_view authority =
        url.substr(scheme + 3, end == std::string_view::npos ? url.npos : end - scheme - 3);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
    std::string out(url.substr(0, scheme + 3));
    out += authority;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace veltra::host
