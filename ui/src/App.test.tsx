import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { deferred, scriptHost, type ScriptedHost } from './app/testHost';
import { readDraft, writeDraft } from './chat/composer/drafts';
import type { AutoSignInResult } from './host/clientTypes';
import { clientSnapshot } from './store/testRecords';

afterEach(() => {
  delete window.veltra;
  document.body.className = '';
});

function host(autoSignIn: () => unknown): ScriptedHost {
  return scriptHost({
    client_snapshot: () => clientSnapshot({ status: 'disconnected' }),
    client_auto_sign_in: autoSignIn,
    app_version: () => '0.8.11',
  });
}

const PREFILL = { username: 'alice', resource: 'laptop' };

/** Renders the app and lets the automatic sign-in and the first snapshot settle. */
async function renderSettled() {
  render(<App />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const mainLayout = () => screen.queryByRole('navigation', { name: 'Sections' });
const signInForm = () => screen.queryByRole('form', { name: 'Sign in to your node' });
const retryLine = () => screen.queryByText(/couldn't connect —/);

describe('the app root after the automatic sign-in', () => {
  it.each<
    [
      string,
      AutoSignInResult,
      { main: boolean; username?: string; resource?: string; error?: string; retry?: boolean },
    ]
  >([
    ['signed in', { outcome: 'signed-in', prefill: PREFILL, error: null }, { main: true, retry: false }],
    [
      'no credential',
      { outcome: 'no-credential', prefill: null, error: null },
      { main: false, username: '', resource: 'veltra-desktop' },
    ],
    [
      'a stored user name without password',
      { outcome: 'needs-password', prefill: PREFILL, error: null },
      { main: false, username: 'alice', resource: 'laptop' },
    ],
    [
      'a refused credential',
      { outcome: 'auth-failed', prefill: PREFILL, error: 'not-authorized' },
      { main: false, username: 'alice', resource: 'laptop', error: 'not-authorized' },
    ],
    [
      'an unreachable server',
      { outcome: 'unreachable', prefill: PREFILL, error: 'connect_timeout' },
      { main: true, retry: true },
    ],
  ])('%s', async (_what, result, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    host(() => result);
    render(<App />);
    // The main layout shows at once, offline, while the automatic sign-in runs.
    expect(mainLayout()).toBeInTheDocument();

    if (expected.main) {
      await waitFor(() => {
        expect(retryLine() !== null).toBe(expected.retry);
      });
      expect(mainLayout()).toBeInTheDocument();
      // The error's own text is not shown on the main layout.
      expect(screen.queryByText('connect_timeout')).toBeNull();
      return;
    }
    await screen.findByRole('form', { name: 'Sign in to your node' });
    expect(mainLayout()).toBeNull();
    expect(screen.getByLabelText('JID username')).toHaveValue(expected.username);
    expect(screen.getByLabelText('Resource')).toHaveValue(expected.resource);
    expect(screen.getByLabelText('Password')).toHaveValue('');
    if (expected.error === undefined) expect(screen.queryByRole('alert')).toBeNull();
    else expect(screen.getByRole('alert')).toHaveTextContent(expected.error);
  });

  it('a failed command keeps the main layout with the retry line', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    host(() => {
      throw new Error('core not running');
    });
    render(<App />);
    expect(await screen.findByText(/couldn't connect —/)).toBeInTheDocument();
    expect(console.warn).toHaveBeenCalledWith('[shell] automatic sign-in failed: core not running');
  });

  it('"retry" runs the automatic sign-in again and its outcome decides anew', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = host(() => ({ outcome: 'unreachable', prefill: PREFILL, error: null }));
    render(<App />);
    await screen.findByText(/couldn't connect —/);
    const second = deferred<AutoSignInResult>();
    fake.answers.client_auto_sign_in = () => second.promise;
    await userEvent.click(screen.getByRole('button', { name: 'retry' }));
    expect(fake.callsOf('client_auto_sign_in')).toHaveLength(2);
    expect(retryLine()).toBeNull();
    await act(async () => {
      second.resolve({ outcome: 'needs-password', prefill: PREFILL, error: null });
      await second.promise;
    });
    expect(signInForm()).toBeInTheDocument();
    expect(screen.getByLabelText('JID username')).toHaveValue('alice');
  });

  it('the retry line stays while connecting and goes once the status is online', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = host(() => ({ outcome: 'unreachable', prefill: PREFILL, error: null }));
    render(<App />);
    await screen.findByText(/couldn't connect —/);
    act(() => {
      fake.emit('status', 'connecting');
    });
    expect(retryLine()).toBeInTheDocument();
    act(() => {
      fake.emit('status', 'online');
    });
    expect(retryLine()).toBeNull();
  });
});

describe('the app root on the core events', () => {
  it('"connected" replaces the sign-in screen by the main layout', async () => {
    const fake = host(() => ({ outcome: 'no-credential', prefill: null, error: null }));
    render(<App />);
    await screen.findByRole('form', { name: 'Sign in to your node' });
    act(() => {
      fake.emit('connected', { jid: 'alice@example.org' });
    });
    expect(mainLayout()).toBeInTheDocument();
    expect(signInForm()).toBeNull();
  });

  it('"error" replaces the main layout by the sign-in screen, prefilled, with the error text', async () => {
    const fake = host(() => ({ outcome: 'signed-in', prefill: PREFILL, error: null }));
    await renderSettled();
    act(() => {
      fake.emit('error', { name: 'SASLError', condition: 'not-authorized', text: 'not-authorized' });
    });
    expect(signInForm()).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('not-authorized');
    expect(screen.getByLabelText('JID username')).toHaveValue('alice');
    expect(screen.getByLabelText('Resource')).toHaveValue('laptop');
  });
});

describe('signing in and out', () => {
  it('a credential that could not be saved is told on the main layout, until dismissed', async () => {
    const fake = host(() => ({ outcome: 'no-credential', prefill: null, error: null }));
    fake.answers.client_sign_in = () => ({ credentialError: 'Secret Service not available' });
    render(<App />);
    await screen.findByRole('form', { name: 'Sign in to your node' });
    await userEvent.type(screen.getByLabelText('JID username'), 'alice');
    await userEvent.type(screen.getByLabelText('Password'), 'secret');
    await userEvent.click(screen.getByRole('button', { name: 'Sign in' }));

    const notice = await screen.findByText(/the password could not be saved/);
    expect(notice).toHaveTextContent('Secret Service not available');
    expect(notice).toHaveTextContent('The next start will ask for it again.');
    expect(mainLayout()).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText(/the password could not be saved/)).toBeNull();
  });

  it('"Sign out" asks the core, forgets the drafts, then shows the form with user name and resource but no password', async () => {
    const fake = host(() => ({ outcome: 'signed-in', prefill: PREFILL, error: null }));
    writeDraft('bob@localhost', 'an unsent text');
    await renderSettled();
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByRole('form', { name: 'Sign in to your node' });
    expect(fake.callsOf('client_sign_out')).toEqual([undefined]);
    expect(readDraft('bob@localhost')).toBe('');
    expect(screen.getByLabelText('JID username')).toHaveValue('alice');
    expect(screen.getByLabelText('Resource')).toHaveValue('laptop');
    expect(screen.getByLabelText('Password')).toHaveValue('');
  });

  it('a sign-out that fails while still online stays on the main layout and says why', async () => {
    const fake = host(() => ({ outcome: 'signed-in', prefill: PREFILL, error: null }));
    fake.answers.client_sign_out = () => {
      throw new Error('core busy');
    };
    await renderSettled();
    act(() => {
      fake.emit('status', 'online');
    });
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(await screen.findByText('Sign out failed: core busy')).toBeInTheDocument();
    expect(mainLayout()).toBeInTheDocument();
  });

  it('a sign-out that ended the session but failed afterwards shows the form with the reason', async () => {
    const text = 'signed out, but the stored password could not be removed: locked';
    const fake = host(() => ({ outcome: 'signed-in', prefill: PREFILL, error: null }));
    fake.answers.client_sign_out = () => {
      fake.emit('status', 'disconnected');
      throw new Error(text);
    };
    await renderSettled();
    act(() => {
      fake.emit('status', 'online');
    });
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByRole('form', { name: 'Sign in to your node' });
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByLabelText('JID username')).toHaveValue('alice');
  });
});

describe('the theme', () => {
  it('starts from the stored theme and the toggle flips, applies and stores it', async () => {
    const fake = host(() => ({ outcome: 'signed-in', prefill: null, error: null }));
    render(<App />);
    expect(document.body).toHaveClass('dark');
    const toggle = screen.getByTitle('Switch to light');
    expect(toggle).toHaveTextContent('Light mode');
    await userEvent.click(toggle);
    expect(document.body).toHaveClass('light');
    expect(document.body).not.toHaveClass('dark');
    expect(document.documentElement.style.colorScheme).toBe('light');
    expect(fake.callsOf('settings_set')).toEqual([{ key: 'veltra.theme', value: 'light' }]);
    expect(within(screen.getByTitle('Switch to dark')).getByText('Dark mode')).toBeInTheDocument();
  });
});
