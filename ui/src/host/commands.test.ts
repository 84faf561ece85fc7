import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost } from '../test/fakeHost';
import { HostCommandError, HostUnavailableError } from './bridge';
import * as commands from './commands';

afterEach(() => {
  delete window.veltra;
});

describe('command wrappers', () => {
  const credential = { username: 'alice', password: 'secret', resource: 'veltra-desktop' };

  it.each<[string, () => Promise<unknown>, string, object | undefined]>([
    ['logWebview', () => commands.logWebview('warn', 'hi'), 'log_webview', { level: 'warn', message: 'hi' }],
    [
      'pgpGenerateKey',
      () => commands.pgpGenerateKey('xmpp:a@b', 'pw'),
      'pgp_generate_key',
      { userId: 'xmpp:a@b', password: 'pw' },
    ],
    [
      'pgpEncryptSign',
      () => commands.pgpEncryptSign('RPK', 'SK', 'SKP', 'text'),
      'pgp_encrypt_sign',
      { recipientPublicKey: 'RPK', secretKey: 'SK', secretKeyPassword: 'SKP', plaintext: 'text' },
    ],
    [
      'pgpDecryptVerify',
      () => commands.pgpDecryptVerify('SK', 'SKP', 'CT', 'SPK'),
      'pgp_decrypt_verify',
      { secretKey: 'SK', secretKeyPassword: 'SKP', ciphertextB64: 'CT', senderPublicKey: 'SPK' },
    ],
    ['pgpFingerprint', () => commands.pgpFingerprint('PK'), 'pgp_fingerprint', { publicKey: 'PK' }],
    [
      'pgpEscrowSecret',
      () => commands.pgpEscrowSecret('SK', 'RC', 'PW'),
      'pgp_escrow_secret',
      { secretKey: 'SK', recoveryCode: 'RC', password: 'PW' },
    ],
    [
      'pgpUnlockEscrowed',
      () => commands.pgpUnlockEscrowed('BLOB', 'RC'),
      'pgp_unlock_escrowed',
      { escrowedBlob: 'BLOB', recoveryCode: 'RC' },
    ],
    [
      'pgpUnlockEscrowedWithPassword',
      () => commands.pgpUnlockEscrowedWithPassword('BLOB', 'PW'),
      'pgp_unlock_escrowed_with_password',
      { escrowedBlob: 'BLOB', password: 'PW' },
    ],
    [
      'pgpDeriveEscrowPassphrase',
      () => commands.pgpDeriveEscrowPassphrase('PW'),
      'pgp_derive_escrow_passphrase',
      { password: 'PW' },
    ],
    [
      'credentialSet drops members the host does not store',
      () =>
        commands.credentialSet({ ...credential, recoveryCode: 'never stored' } as commands.StoredCredential),
      'credential_set',
      { credential },
    ],
    ['credentialGet', () => commands.credentialGet(), 'credential_get', undefined],
    ['credentialDelete', () => commands.credentialDelete(), 'credential_delete', undefined],
    [
      'notifSend',
      () => commands.notifSend('Alice', 'Hi', null, 'alice@example.org'),
      'notif_send',
      { title: 'Alice', body: 'Hi', id: null, jid: 'alice@example.org' },
    ],
    ['setUnreadCount', () => commands.setUnreadCount(5), 'set_unread_count', { count: 5 }],
    [
      'notifPermissionGranted',
      () => commands.notifPermissionGranted(),
      'notif_permission_granted',
      undefined,
    ],
    [
      'notifRequestPermission',
      () => commands.notifRequestPermission(),
      'notif_request_permission',
      undefined,
    ],
    ['appVersion', () => commands.appVersion(), 'app_version', undefined],
    ['settingsGet', () => commands.settingsGet('veltra.theme'), 'settings_get', { key: 'veltra.theme' }],
    [
      'settingsSet',
      () => commands.settingsSet('veltra.theme', 'light'),
      'settings_set',
      { key: 'veltra.theme', value: 'light' },
    ],
    ['windowShow', () => commands.windowShow(), 'window_show', undefined],
    ['windowUnminimize', () => commands.windowUnminimize(), 'window_unminimize', undefined],
    ['windowSetFocus', () => commands.windowSetFocus(), 'window_set_focus', undefined],
  ])('%s sends its command with named arguments', async (_label, call, command, args) => {
    const host = installFakeHost();
    await call();
    expect(host.invoke.mock.calls).toEqual([[command, args]]);
  });

  it('passes the host result through', async () => {
    const pair = { public_key: 'PUB', private_key: 'SEC', fingerprint: 'a'.repeat(40) };
    installFakeHost((command) => Promise.resolve(command === 'pgp_generate_key' ? pair : null));
    await expect(commands.pgpGenerateKey('xmpp:a@b', 'pw')).resolves.toEqual(pair);
  });

  it('rejects with the host error text unchanged', async () => {
    installFakeHost(() => Promise.reject(new Error('OpenPGP: bad password')));
    const failure = commands.pgpDecryptVerify('SK', 'wrong', 'CT', 'SPK');
    await expect(failure).rejects.toBeInstanceOf(HostCommandError);
    await expect(failure).rejects.toMatchObject({
      message: 'OpenPGP: bad password',
      command: 'pgp_decrypt_verify',
    });
  });

  it('turns a bare string rejection into an error with that text', async () => {
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- a host may reject with text
    installFakeHost(() => Promise.reject('unknown command: notif_permission_granted'));
    await expect(commands.notifPermissionGranted()).rejects.toThrow(
      'unknown command: notif_permission_granted',
    );
  });

  it('rejects clearly when the page runs without the host', async () => {
    delete window.veltra;
    const failure = commands.credentialGet();
    await expect(failure).rejects.toBeInstanceOf(HostUnavailableError);
    await expect(failure).rejects.toThrow('host bridge unavailable: credential_get');
  });

  it.each([1.5, Number.NaN, Number.POSITIVE_INFINITY, 2 ** 60])(
    'refuses an unread count of %s without calling the host',
    async (count) => {
      const host = installFakeHost();
      await expect(commands.setUnreadCount(count)).rejects.toBeInstanceOf(RangeError);
      expect(host.invoke).not.toHaveBeenCalled();
    },
  );
});
