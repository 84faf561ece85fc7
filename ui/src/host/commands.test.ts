import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost } from '../test/fakeHost';
import { HostCommandError, HostUnavailableError } from './bridge';
import * as commands from './commands';

afterEach(() => {
  delete window.veltra;
});

describe('command wrappers', () => {
  it.each<[string, () => Promise<unknown>, string, object | undefined]>([
    ['logWebview', () => commands.logWebview('warn', 'hi'), 'log_webview', { level: 'warn', message: 'hi' }],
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
    ['clientSnapshot', () => commands.clientSnapshot(), 'client_snapshot', undefined],
    ['clientAutoSignIn', () => commands.clientAutoSignIn(), 'client_auto_sign_in', undefined],
    [
      'clientSignIn',
      () =>
        commands.clientSignIn({ username: 'alice', password: 'pw', resource: 'desk', recoveryCode: null }),
      'client_sign_in',
      { username: 'alice', password: 'pw', resource: 'desk', recoveryCode: null },
    ],
    ['clientSignOut', () => commands.clientSignOut(), 'client_sign_out', undefined],
    [
      'clientSetActiveConversation',
      () => commands.clientSetActiveConversation(null),
      'client_set_active_conversation',
      { jid: null },
    ],
    [
      'clientClearNewMessages',
      () => commands.clientClearNewMessages('bob@example.org'),
      'client_clear_new_messages',
      { jid: 'bob@example.org' },
    ],
    ['clientSearchUsers', () => commands.clientSearchUsers('bo'), 'client_search_users', { query: 'bo' }],
    [
      'clientOpenContact',
      () => commands.clientOpenContact('bob@example.org', 'Bob'),
      'client_open_contact',
      { jid: 'bob@example.org', name: 'Bob' },
    ],
    [
      'clientAnswerSubscription',
      () => commands.clientAnswerSubscription('bob@example.org', false),
      'client_answer_subscription',
      { jid: 'bob@example.org', accept: false },
    ],
    [
      'clientSetOwnPresence',
      () =>
        commands.clientSetOwnPresence({
          standardId: 'away',
          xStatus: null,
          birthday: false,
          xstatusId: null,
          xstatusDesc: null,
        }),
      'client_set_own_presence',
      {
        presence: { standardId: 'away', xStatus: null, birthday: false, xstatusId: null, xstatusDesc: null },
      },
    ],
    [
      'clientClearOwnPresence',
      () => commands.clientClearOwnPresence(),
      'client_clear_own_presence',
      undefined,
    ],
    ['clientFingerprints', () => commands.clientFingerprints(null), 'client_fingerprints', { jid: null }],
    [
      'clientTakeRecoveryCode',
      () => commands.clientTakeRecoveryCode(),
      'client_take_recovery_code',
      undefined,
    ],
    ['clientAckRecoveryCode', () => commands.clientAckRecoveryCode(), 'client_ack_recovery_code', undefined],
    [
      'clientRetryKeyRestore',
      () => commands.clientRetryKeyRestore('ABCD-EFGH'),
      'client_retry_key_restore',
      { recoveryCode: 'ABCD-EFGH' },
    ],
    [
      'clientStartNewIdentity',
      () => commands.clientStartNewIdentity(),
      'client_start_new_identity',
      undefined,
    ],
    ['clientResetPreview', () => commands.clientResetPreview(), 'client_reset_preview', undefined],
    ['clientReset', () => commands.clientReset(), 'client_reset', undefined],
  ])('%s sends its command with named arguments', async (_label, call, command, args) => {
    const host = installFakeHost();
    await call();
    expect(host.invoke.mock.calls).toEqual([[command, args]]);
  });

  it('passes the host result through', async () => {
    const presence = { status: 'away', message: 'back soon' };
    installFakeHost((command) => Promise.resolve(command === 'settings_get' ? presence : null));
    await expect(commands.settingsGet('veltra.ownPresence')).resolves.toEqual(presence);
  });

  it('rejects with the host error text unchanged', async () => {
    const text = 'invalid argument "key" of command "settings_set": not a known setting';
    installFakeHost(() => Promise.reject(new Error(text)));
    const failure = commands.settingsSet('theme', 'light');
    await expect(failure).rejects.toBeInstanceOf(HostCommandError);
    await expect(failure).rejects.toMatchObject({ message: text, command: 'settings_set' });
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
    const failure = commands.appVersion();
    await expect(failure).rejects.toBeInstanceOf(HostUnavailableError);
    await expect(failure).rejects.toThrow('host bridge unavailable: app_version');
  });
});
