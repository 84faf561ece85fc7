import { invokeRaw } from './bridge';
import type { ConsoleLevel, JsonValue, OwnPresence } from './clientTypes';
import type { CommandTable } from './contract.generated';

export type { ConsoleLevel, JsonValue } from './clientTypes';
/**
 * Every command the page may send: argument object and result, generated from the host's command
 * table. Secrets never cross: the native core signs in with the stored credential and runs OpenPGP
 * itself, so no credential or key command is in it.
 */
export type { CommandTable } from './contract.generated';

export type CommandName = keyof CommandTable;
export type CommandArgs<C extends CommandName> = CommandTable[C]['args'];
export type CommandResult<C extends CommandName> = CommandTable[C]['result'];

/** Typed call of one command. Rejects with HostCommandError (host's text) or HostUnavailableError. */
export async function invoke<C extends CommandName>(
  command: C,
  ...args: CommandArgs<C> extends undefined ? [] : [CommandArgs<C>]
): Promise<CommandResult<C>> {
  return (await invokeRaw(command, args[0])) as CommandResult<C>;
}

export const logWebview = (level: ConsoleLevel, message: string) => invoke('log_webview', { level, message });

export const notifPermissionGranted = () => invoke('notif_permission_granted');

export const notifRequestPermission = () => invoke('notif_request_permission');

export const appVersion = () => invoke('app_version');

export const settingsGet = (key: string) => invoke('settings_get', { key });

export const settingsSet = (key: string, value: JsonValue) => invoke('settings_set', { key, value });

export const windowShow = () => invoke('window_show');

export const windowUnminimize = () => invoke('window_unminimize');

export const windowSetFocus = () => invoke('window_set_focus');

export const updaterStatus = () => invoke('updater_status');

export const updaterCheck = () => invoke('updater_check');

export const updaterInstall = (version: string) => invoke('updater_install', { version });

export const processRestart = () => invoke('process_restart');

// The client core's operations. The core owns the state; these only ask it to change.

export const clientSnapshot = () => invoke('client_snapshot');

export const clientConversationMessages = (jid: string) => invoke('client_conversation_messages', { jid });

export const clientAutoSignIn = () => invoke('client_auto_sign_in');

export const clientSignIn = (credential: CommandArgs<'client_sign_in'>) =>
  invoke('client_sign_in', credential);

export const clientSignOut = () => invoke('client_sign_out');

export const clientTakeFocusRequest = () => invoke('client_take_focus_request');
export const clientSetActiveConversation = (jid: string | null) =>
  invoke('client_set_active_conversation', { jid });

export const clientClearNewMessages = (jid: string) => invoke('client_clear_new_messages', { jid });

export const clientLoadOlderMessages = (jid: string) => invoke('client_load_older_messages', { jid });

export const clientSearchUsers = (query: string) => invoke('client_search_users', { query });
export const clientSearchMessages = (query: string, jid: string | null, limit: number) =>
  invoke('client_search_messages', { query, jid, limit });
export const clientSearchProgress = () => invoke('client_search_progress');
export const clientContacts = () => invoke('client_contacts');
export const clientRenameContact = (jid: string, name: string) =>
  invoke('client_rename_contact', { jid, name });
export const clientRemoveContact = (jid: string) => invoke('client_remove_contact', { jid });
export const clientSetBlocked = (jid: string, blocked: boolean) =>
  invoke('client_set_blocked', { jid, blocked });
export const clientStorageUsage = () => invoke('client_storage_usage');
export const clientClearMediaCache = () => invoke('client_clear_media_cache');
export const clientRevealMessage = (jid: string, messageId: string) =>
  invoke('client_reveal_message', { jid, messageId });

export const clientOpenContact = (jid: string, name: string | null) =>
  invoke('client_open_contact', { jid, name });

export const clientAnswerSubscription = (jid: string, accept: boolean) =>
  invoke('client_answer_subscription', { jid, accept });

export const clientSetOwnPresence = (presence: OwnPresence) =>
  invoke('client_set_own_presence', { presence });

export const clientClearOwnPresence = () => invoke('client_clear_own_presence');

export const clientFingerprints = (jid: string | null) => invoke('client_fingerprints', { jid });

/** The recovery code, once, for display only: never log it or keep it beyond the dialog showing it. */
export const clientTakeRecoveryCode = () => invoke('client_take_recovery_code');

export const clientAckRecoveryCode = () => invoke('client_ack_recovery_code');

export const clientRetryKeyRestore = (recoveryCode: string | null) =>
  invoke('client_retry_key_restore', { recoveryCode });

export const clientStartNewIdentity = () => invoke('client_start_new_identity');

/** A recovery code in these results is for display only, like clientTakeRecoveryCode's. */
export const clientUnlockWithPreviousPassword = (password: string) =>
  invoke('client_unlock_with_previous_password', { password });

export const clientNewRecoveryCode = () => invoke('client_new_recovery_code');

export const clientChangePassword = (currentPassword: string, newPassword: string) =>
  invoke('client_change_password', { currentPassword, newPassword });

export const clientResetPreview = () => invoke('client_reset_preview');

export const clientReset = () => invoke('client_reset');

export const clientSendMessage = (jid: string, text: string) => invoke('client_send_message', { jid, text });

export const clientSendReply = (jid: string, text: string, replyTo: string) =>
  invoke('client_send_reply', { jid, text, replyTo });

export const clientSendEdit = (jid: string, messageId: string, text: string) =>
  invoke('client_send_edit', { jid, messageId, text });

export const clientSendRetract = (jid: string, messageId: string) =>
  invoke('client_send_retract', { jid, messageId });

export const clientResendMessage = (jid: string, messageId: string) =>
  invoke('client_resend_message', { jid, messageId });

export const clientDeleteConversation = (jid: string) => invoke('client_delete_conversation', { jid });

export const clientNoteComposing = (jid: string) => invoke('client_note_composing', { jid });

export const clientSendMedia = (args: CommandArgs<'client_send_media'>) => invoke('client_send_media', args);

export const clientSendVoice = (args: CommandArgs<'client_send_voice'>) => invoke('client_send_voice', args);

export const clientStageMedia = (size: number) => invoke('client_stage_media', { size });

export const clientStageMediaPiece = (token: string, data: string) =>
  invoke('client_stage_media_piece', { token, data });

export const clientSendStagedVoice = (args: CommandArgs<'client_send_staged_voice'>) =>
  invoke('client_send_staged_voice', args);
export const clientSendStagedMedia = (args: CommandArgs<'client_send_staged_media'>) =>
  invoke('client_send_staged_media', args);

export const clientSaveMedia = (jid: string, messageId: string, name: string) =>
  invoke('client_save_media', { jid, messageId, name });
