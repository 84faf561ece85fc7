import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, scriptHost, type Answer, type ScriptedHost } from '../app/testHost';
import type { SignInPrefill, SignInResult } from '../host/clientTypes';
import { ClientStore } from '../store/clientStore';
import { ClientStoreContext } from '../store/react';
import { clientSnapshot } from '../store/testRecords';
import { SignInScreen } from './SignInScreen';

afterEach(() => {
  delete window.veltra;
});

const settle = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

interface Rendered {
  fake: ScriptedHost;
  onSignedIn: ReturnType<typeof vi.fn<(result: SignInResult, used: SignInPrefill) => void>>;
}

async function renderForm(
  prefill: SignInPrefill | null = null,
  answers: Record<string, Answer> = {},
): Promise<Rendered> {
  const fake = scriptHost({
    client_snapshot: () => clientSnapshot({ status: 'disconnected', domain: 'chat.example.org' }),
    client_sign_in: () => ({ credentialError: null }),
    app_version: () => '0.8.11',
    ...answers,
  });
  const onSignedIn = vi.fn<(result: SignInResult, used: SignInPrefill) => void>();
  const store = new ClientStore();
  store.attach();
  function Form() {
    const [error, setError] = useState<string | null>(null);
    return <SignInScreen prefill={prefill} error={error} onError={setError} onSignedIn={onSignedIn} />;
  }
  render(
    <ClientStoreContext value={store}>
      <Form />
    </ClientStoreContext>,
  );
  await settle();
  return { fake, onSignedIn };
}

async function fill(fields: { username?: string; password?: string; resource?: string; code?: string }) {
  if (fields.username !== undefined)
    await userEvent.type(screen.getByLabelText('JID username'), fields.username);
  if (fields.password !== undefined) await userEvent.type(screen.getByLabelText('Password'), fields.password);
  if (fields.resource !== undefined) {
    await userEvent.clear(screen.getByLabelText('Resource'));
    if (fields.resource !== '') await userEvent.type(screen.getByLabelText('Resource'), fields.resource);
  }
  if (fields.code !== undefined) {
    await userEvent.click(screen.getByLabelText('Restore from recovery code'));
    if (fields.code !== '') await userEvent.type(screen.getByLabelText('Recovery code'), fields.code);
  }
}

const submit = () => userEvent.click(screen.getByRole('button', { name: 'Sign in' }));

describe('the sign-in screen', () => {
  it('shows its texts, the fields in order and the server line', async () => {
    await renderForm();
    expect(screen.getByRole('heading', { name: 'Veltra' })).toBeInTheDocument();
    expect(screen.getByText('Sign in to your node')).toBeInTheDocument();
    expect(screen.getByText('chat.example.org')).toHaveClass('sign-in__accent');
    expect(screen.getByText(/^Connect to/)).toHaveTextContent('Connect to chat.example.org');
    // Document order of the fields the end-to-end tests find by id.
    const ids = [...document.querySelectorAll('#username, #password, #resource')].map((input) => input.id);
    expect(ids).toEqual(['username', 'password', 'resource']);
    expect(screen.getByLabelText('JID username')).toHaveAttribute('placeholder', 'yourname');
    expect(screen.getByLabelText('JID username')).toHaveAttribute('autocomplete', 'username');
    expect(screen.getByLabelText('Password')).toHaveAttribute('autocomplete', 'current-password');
    expect(screen.getByLabelText('Resource')).toHaveValue('veltra-desktop');
    expect(screen.queryByLabelText('Recovery code')).toBeNull();
    expect(screen.getByText('wss://chat.example.org/xmpp-websocket')).toBeInTheDocument();
    expect(screen.getByText('· v0.8.11')).toBeInTheDocument();
  });

  it.each<[string, Parameters<typeof fill>[0], object]>([
    [
      'trimmed user name and resource, password as typed',
      { username: '  alice@example.org ', password: ' pass word ', resource: ' laptop ' },
      { username: 'alice@example.org', password: ' pass word ', resource: 'laptop', recoveryCode: null },
    ],
    [
      'an empty resource as the default',
      { username: 'alice', password: 'pw', resource: '' },
      { username: 'alice', password: 'pw', resource: 'veltra-desktop', recoveryCode: null },
    ],
    [
      'a blank resource as the default',
      { username: 'alice', password: 'pw', resource: '   ' },
      { username: 'alice', password: 'pw', resource: 'veltra-desktop', recoveryCode: null },
    ],
    [
      'the recovery code, trimmed, when ticked',
      { username: 'alice', password: 'pw', code: ' abcd-1234 ' },
      { username: 'alice', password: 'pw', resource: 'veltra-desktop', recoveryCode: 'abcd-1234' },
    ],
    [
      'no recovery code when ticked but blank',
      { username: 'alice', password: 'pw', code: '   ' },
      { username: 'alice', password: 'pw', resource: 'veltra-desktop', recoveryCode: null },
    ],
  ])('signs in with %s', async (_what, fields, expected) => {
    const { fake, onSignedIn } = await renderForm();
    await fill(fields);
    await submit();
    await settle();
    expect(fake.callsOf('client_sign_in')).toEqual([expected]);
    expect(onSignedIn).toHaveBeenCalledTimes(1);
    expect(onSignedIn.mock.calls[0]?.[1]).not.toHaveProperty('password');
  });

  it('passes no recovery code once the box is unticked again', async () => {
    const { fake } = await renderForm();
    await fill({ username: 'alice', password: 'pw', code: 'abcd' });
    await userEvent.click(screen.getByLabelText('Restore from recovery code'));
    expect(screen.queryByLabelText('Recovery code')).toBeNull();
    await submit();
    await settle();
    expect(fake.callsOf('client_sign_in')).toEqual([
      { username: 'alice', password: 'pw', resource: 'veltra-desktop', recoveryCode: null },
    ]);
  });

  it('shows the recovery code field with its hint, displayed in capitals but kept as typed', async () => {
    await renderForm();
    await fill({ code: 'abc' });
    const field = screen.getByLabelText('Recovery code');
    expect(field).toHaveValue('abc');
    expect(field).toHaveClass('field__input--code');
    expect(field).toHaveAccessibleDescription(
      "Use this on a fresh device to decrypt this account's existing history.",
    );
  });

  it.each<[string, Answer, string]>([
    [
      'the error text',
      () => {
        throw new Error('connect_timeout');
      },
      'connect_timeout',
    ],
    [
      '"Connection failed" for an error without text',
      () => {
        throw new Error('');
      },
      'Connection failed',
    ],
  ])('a refused sign-in shows %s and can be sent again', async (_what, answer, text) => {
    const { onSignedIn } = await renderForm(null, { client_sign_in: answer });
    await fill({ username: 'alice', password: 'pw' });
    await submit();
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
    expect(onSignedIn).not.toHaveBeenCalled();
  });

  it('is busy while submitting: "Connecting…", disabled, the error box cleared', async () => {
    const pending = deferred<SignInResult>();
    let calls = 0;
    await renderForm(null, {
      client_sign_in: () => {
        calls += 1;
        if (calls === 1) throw new Error('not-authorized');
        return pending.promise;
      },
    });
    await fill({ username: 'alice', password: 'pw' });
    await submit();
    await settle();
    expect(screen.getByRole('alert')).toBeInTheDocument();
    await submit();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Connecting…' })).toBeDisabled();
    await act(async () => {
      pending.resolve({ credentialError: null });
      await pending.promise;
    });
  });

  it('is busy while the status is "connecting", with the handshake line', async () => {
    const { fake } = await renderForm({ username: 'alice', resource: 'laptop' });
    act(() => {
      fake.emit('status', 'connecting');
    });
    expect(screen.getByRole('button', { name: 'Connecting…' })).toBeDisabled();
    expect(screen.getByText('Handshaking with server…')).toBeInTheDocument();
    act(() => {
      fake.emit('status', 'error');
    });
    expect(screen.getByRole('button', { name: 'Sign in' })).toBeEnabled();
    expect(screen.getByText('wss://chat.example.org/xmpp-websocket')).toBeInTheDocument();
  });

  it('starts from the prefill, never with a password', async () => {
    await renderForm({ username: 'alice', resource: 'laptop' });
    expect(screen.getByLabelText('JID username')).toHaveValue('alice');
    expect(screen.getByLabelText('Resource')).toHaveValue('laptop');
    expect(screen.getByLabelText('Password')).toHaveValue('');
  });

  it('takes the stored name that arrives after the form is shown, keeping what the user typed', async () => {
    scriptHost({ client_snapshot: () => clientSnapshot({ status: 'disconnected' }) });
    const store = new ClientStore();
    store.attach();
    const form = (prefill: SignInPrefill | null) => (
      <ClientStoreContext value={store}>
        <SignInScreen prefill={prefill} error={null} onError={vi.fn()} onSignedIn={vi.fn()} />
      </ClientStoreContext>
    );
    const { rerender } = render(form(null));
    await settle();
    expect(screen.getByLabelText('JID username')).toHaveValue('');
    rerender(form({ username: 'alice', resource: 'laptop' }));
    expect(screen.getByLabelText('JID username')).toHaveValue('alice');
    expect(screen.getByLabelText('Resource')).toHaveValue('laptop');
    expect(screen.getByLabelText('Password')).toHaveValue('');

    await userEvent.clear(screen.getByLabelText('JID username'));
    await userEvent.type(screen.getByLabelText('JID username'), 'bob');
    rerender(form({ username: 'carol', resource: 'desk' }));
    expect(screen.getByLabelText('JID username')).toHaveValue('bob');
  });
});
