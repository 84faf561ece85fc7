import { invokeRaw } from './bridge';

/** The remembered sign-in, kept by the host in the system credential store. */
export interface StoredCredential {
  username: string;
  password: string;
  resource: string;
}

/** Result of key generation; member names are the host's own. */
export interface GeneratedKeyPair {
  public_key: string;
  private_key: string;
  fingerprint: string;
}

export type ConsoleLevel = 'log' | 'warn' | 'error';

/** A value that survives the trip through JSON. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/**
 * Every command the page may send: argument object (lowerCamelCase, as the host reads it) and result.
 * Adding a command means one entry here and one wrapper below.
 */
export interface CommandTable {
  log_webview: { args: { level: ConsoleLevel; message: string }; result: null };
  pgp_generate_key: { args: { userId: string; password: string }; result: GeneratedKeyPair };
  pgp_encrypt_sign: {
    args: { recipientPublicKey: string; secretKey: string; secretKeyPassword: string; plaintext: string };
    result: string;
  };
  pgp_decrypt_verify: {
    args: { secretKey: string; secretKeyPassword: string; ciphertextB64: string; senderPublicKey: string };
    result: string;
  };
  pgp_fingerprint: { args: { publicKey: string }; result: string };
  pgp_escrow_secret: { args: { secretKey: string; recoveryCode: string; password: string }; result: string };
  pgp_unlock_escrowed: { args: { escrowedBlob: string; recoveryCode: string }; result: string };
  pgp_unlock_escrowed_with_password: { args: { escrowedBlob: string; password: string }; result: string };
  pgp_derive_escrow_passphrase: { args: { password: string }; result: string };
  credential_set: { args: { credential: StoredCredential }; result: null };
  credential_get: { args: undefined; result: StoredCredential | null };
  credential_delete: { args: undefined; result: null };
  notif_send: { args: { title: string; body: string; id: string | null; jid: string }; result: null };
  set_unread_count: { args: { count: number }; result: null };
  notif_permission_granted: { args: undefined; result: boolean };
  notif_request_permission: { args: undefined; result: boolean };
  app_version: { args: undefined; result: string };
  settings_get: { args: { key: string }; result: JsonValue };
  settings_set: { args: { key: string; value: JsonValue }; result: null };
  window_show: { args: undefined; result: null };
  window_unminimize: { args: undefined; result: null };
  window_set_focus: { args: undefined; result: null };
}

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

export const pgpGenerateKey = (userId: string, password: string) =>
  invoke('pgp_generate_key', { userId, password });

export const pgpEncryptSign = (
  recipientPublicKey: string,
  secretKey: string,
  secretKeyPassword: string,
  plaintext: string,
) => invoke('pgp_encrypt_sign', { recipientPublicKey, secretKey, secretKeyPassword, plaintext });

export const pgpDecryptVerify = (
  secretKey: string,
  secretKeyPassword: string,
  ciphertextB64: string,
  senderPublicKey: string,
) => invoke('pgp_decrypt_verify', { secretKey, secretKeyPassword, ciphertextB64, senderPublicKey });

export const pgpFingerprint = (publicKey: string) => invoke('pgp_fingerprint', { publicKey });

export const pgpEscrowSecret = (secretKey: string, recoveryCode: string, password: string) =>
  invoke('pgp_escrow_secret', { secretKey, recoveryCode, password });

export const pgpUnlockEscrowed = (escrowedBlob: string, recoveryCode: string) =>
  invoke('pgp_unlock_escrowed', { escrowedBlob, recoveryCode });

export const pgpUnlockEscrowedWithPassword = (escrowedBlob: string, password: string) =>
  invoke('pgp_unlock_escrowed_with_password', { escrowedBlob, password });

export const pgpDeriveEscrowPassphrase = (password: string) =>
  invoke('pgp_derive_escrow_passphrase', { password });

export const credentialSet = (credential: StoredCredential) =>
  invoke('credential_set', {
    // Only the three known members cross; a wider object from a form must not leak extra fields.
    credential: {
      username: credential.username,
      password: credential.password,
      resource: credential.resource,
    },
  });

export const credentialGet = () => invoke('credential_get');

export const credentialDelete = () => invoke('credential_delete');

export const notifSend = (title: string, body: string, id: string | null, jid: string) =>
  invoke('notif_send', { title, body, id, jid });

export const setUnreadCount = async (count: number): Promise<null> => {
  // The host reads a signed 64-bit integer; anything else is a page bug worth a clear message.
  if (!Number.isSafeInteger(count)) {
    throw new RangeError(`set_unread_count: count must be a whole number, got ${String(count)}`);
  }
  return invoke('set_unread_count', { count });
};

export const notifPermissionGranted = () => invoke('notif_permission_granted');

export const notifRequestPermission = () => invoke('notif_request_permission');

export const appVersion = () => invoke('app_version');

export const settingsGet = (key: string) => invoke('settings_get', { key });

export const settingsSet = (key: string, value: JsonValue) => invoke('settings_set', { key, value });

export const windowShow = () => invoke('window_show');

export const windowUnminimize = () => invoke('window_unminimize');

export const windowSetFocus = () => invoke('window_set_focus');
