import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, scriptHost, type Answer, type ScriptedHost } from '../app/testHost';
import type { CommandName } from '../host/commands';
import type { UpdateInfo, UpdateProgress } from '../host/clientTypes';
import { COPIED_SHOWN_MS, UpdateBanner } from './UpdateBanner';
import { UpdateStore, UpdateStoreContext } from './updateStore';

const FOUND: UpdateInfo = { version: '0.9.0', notes: 'Faster sync' };
const BARE: UpdateInfo = { version: '0.9.0', notes: '' };
const NEWER: UpdateInfo = { version: '0.9.1', notes: '' };

afterEach(() => {
  delete window.veltra;
  vi.useRealTimers();
  Reflect.deleteProperty(navigator, 'clipboard');
});

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

interface BannerHost extends ScriptedHost {
  store: UpdateStore;
}

function renderBanner(
  answers: Partial<Record<CommandName, Answer>> = {},
  found: UpdateInfo | null = null,
): BannerHost {
  const host = scriptHost(answers);
  const store = new UpdateStore();
  store.attach();
  render(
    <UpdateStoreContext value={store}>
      <UpdateBanner found={found} />
    </UpdateStoreContext>,
  );
  return Object.assign(host, { store });
}

const banner = () => screen.queryByRole('complementary', { name: 'Application update' });
/** What the banner says, without its buttons' labels. */
function bannerText(): string | null {
  const shown = banner()?.cloneNode(true) as HTMLElement | undefined;
  if (!shown) return null;
  for (const button of shown.querySelectorAll('button')) button.remove();
  return shown.textContent;
}

const updateButton = () => screen.queryByRole('button', { name: 'Update' });

function updateButtonState(): 'enabled' | 'disabled' | 'absent' {
  const button = updateButton();
  if (button === null) return 'absent';
  return (button as HTMLButtonElement).disabled ? 'disabled' : 'enabled';
}

type Step = ['scheduler', unknown] | ['manual', UpdateInfo] | ['dismiss'] | ['install fails', string];

async function run(host: BannerHost, steps: Step[]) {
  for (const step of steps) {
    switch (step[0]) {
      case 'scheduler':
        act(() => {
          host.emit('update-found', step[1]);
        });
        break;
      case 'manual':
        act(() => {
          host.store.reportManualFind(step[1]);
        });
        break;
      case 'dismiss':
        fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
        break;
      case 'install fails': {
        const reason = step[1];
        host.answers.updater_install = () => {
          throw new Error(reason);
        };
        fireEvent.click(screen.getByRole('button', { name: 'Update' }));
        await settle();
        break;
      }
    }
  }
}

describe('the update banner', () => {
  it.each<[string, Step[], string | null, ReturnType<typeof updateButtonState>]>([
    ['nothing reported', [], null, 'absent'],
    [
      'found with notes',
      [['scheduler', FOUND]],
      'Update to Veltra 0.9.0 is available — Faster sync',
      'enabled',
    ],
    ['found without notes', [['scheduler', BARE]], 'Update to Veltra 0.9.0 is available', 'enabled'],
    [
      'found with blank notes',
      [['scheduler', { version: '0.9.0', notes: '  \n' }]],
      'Update to Veltra 0.9.0 is available',
      'enabled',
    ],
    [
      'found with the notes missing',
      [['scheduler', { version: '0.9.0' }]],
      'Update to Veltra 0.9.0 is available',
      'enabled',
    ],
    [
      'a report without a version',
      [
        ['scheduler', { notes: 'x' }],
        ['scheduler', { version: '' }],
      ],
      null,
      'absent',
    ],
    ['dismissed', [['scheduler', FOUND], ['dismiss']], null, 'absent'],
    [
      're-reported by the scheduler after dismiss',
      [['scheduler', FOUND], ['dismiss'], ['scheduler', FOUND]],
      'Update to Veltra 0.9.0 is available — Faster sync',
      'enabled',
    ],
    [
      're-reported by a manual check after dismiss',
      [['scheduler', FOUND], ['dismiss'], ['manual', BARE]],
      'Update to Veltra 0.9.0 is available',
      'enabled',
    ],
    [
      'a newer version reported',
      [
        ['scheduler', FOUND],
        ['scheduler', NEWER],
      ],
      'Update to Veltra 0.9.1 is available',
      'enabled',
    ],
    [
      'an install failed',
      [
        ['scheduler', FOUND],
        ['install fails', 'signature mismatch'],
      ],
      'Update failed: signature mismatch',
      'disabled',
    ],
    [
      'a scheduler report keeps the failure',
      [
        ['scheduler', FOUND],
        ['install fails', 'signature mismatch'],
        ['scheduler', FOUND],
      ],
      'Update failed: signature mismatch',
      'disabled',
    ],
    [
      'a failure dismissed and re-reported by the scheduler',
      [['scheduler', FOUND], ['install fails', 'disk full'], ['dismiss'], ['scheduler', FOUND]],
      'Update failed: disk full',
      'disabled',
    ],
    [
      'a manual report clears the failure',
      [
        ['scheduler', FOUND],
        ['install fails', 'disk full'],
        ['manual', FOUND],
      ],
      'Update to Veltra 0.9.0 is available — Faster sync',
      'enabled',
    ],
  ])('%s', async (_what, steps, text, update) => {
    const host = renderBanner();
    await settle();
    await run(host, steps);
    expect(bannerText()).toBe(text);
    expect(updateButtonState()).toBe(update);
    if (text !== null) {
      expect(within(banner() as HTMLElement).getByRole('button', { name: 'Dismiss' })).toHaveAttribute(
        'title',
        'Dismiss',
      );
    }
  });

  it('shows an update the host had found before it mounted', async () => {
    renderBanner({}, FOUND);
    await settle();
    expect(banner()).toHaveTextContent('Update to Veltra 0.9.0 is available — Faster sync');
  });

  it('shows notes as text, clamped, with all of them in the tooltip', async () => {
    const notes = `<b>bold</b> ${'and a very long list of changes '.repeat(20)}`;
    const host = renderBanner();
    await run(host, [['scheduler', { version: '1.0.0', notes }]]);
    const line = screen.getByText(/Update to Veltra/);
    expect(line).toHaveAttribute('title', notes);
    expect(line.textContent).toContain('<b>bold</b>');
    expect(line.querySelector('b')).toBeNull();
    expect(line).toHaveClass('update-banner__line--clamped');
    expect(within(line).getByText('1.0.0')).toHaveClass('update-banner__version');
  });
});

const progressText = () => screen.queryByTestId('update-progress')?.textContent ?? null;

describe('installing from the banner', () => {
  it.each<[string, UpdateProgress[], (string | null)[]]>([
    [
      'with a content length',
      [
        { event: 'Started', contentLength: 1000 },
        { event: 'Progress', chunkLength: 420 },
        { event: 'Progress', chunkLength: 305 },
        { event: 'Progress', chunkLength: 500 },
        { event: 'Finished' },
      ],
      ['Downloading… 0%', 'Downloading… 42%', 'Downloading… 72%', 'Downloading… 100%', 'Installing…'],
    ],
    [
      'without a content length',
      [
        { event: 'Started', contentLength: null },
        { event: 'Progress', chunkLength: 420 },
        { event: 'Progress', chunkLength: 305 },
        { event: 'Finished' },
      ],
      ['Downloading…', 'Downloading…', 'Downloading…', 'Installing…'],
    ],
    [
      'with an empty content length',
      [
        { event: 'Started', contentLength: 0 },
        { event: 'Progress', chunkLength: 10 },
      ],
      ['Downloading…', 'Downloading…'],
    ],
  ])('shows the progress %s, then restarts', async (_what, events, texts) => {
    const install = deferred<unknown>();
    const host = renderBanner({ updater_install: () => install.promise }, FOUND);
    await settle();
    act(() => {
      host.emit('update-progress', { event: 'Progress', chunkLength: 5 });
    });
    expect(progressText()).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    expect(host.callsOf('updater_install')).toEqual([{ version: '0.9.0' }]);
    // While it runs nothing can start a second install or hide the banner.
    expect(within(banner() as HTMLElement).queryAllByRole('button')).toEqual([]);

    const seen: (string | null)[] = [];
    for (const event of events) {
      act(() => {
        host.emit('update-progress', event);
      });
      seen.push(progressText());
    }
    expect(seen).toEqual(texts);
    expect(banner()).toHaveTextContent('Update to Veltra 0.9.0 is available');

    install.resolve({ outcome: 'restart' });
    await settle();
    expect(progressText()).toBe('Restarting…');
    expect(host.callsOf('process_restart')).toHaveLength(1);
  });

  it('passes over progress events it cannot read', async () => {
    const host = renderBanner({ updater_install: () => new Promise(() => {}) }, FOUND);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    for (const event of [
      { event: 'Started', contentLength: 200 },
      null,
      'Progress',
      { event: 'Progress', chunkLength: -50 },
      { event: 'Progress', chunkLength: 'many' },
      { event: 'Paused' },
      { event: 'Progress', chunkLength: 100 },
    ]) {
      act(() => {
        host.emit('update-progress', event);
      });
    }
    expect(progressText()).toBe('Downloading… 50%');
  });

  it('keeps the version it installs when a newer one is reported meanwhile', async () => {
    const install = deferred<unknown>();
    const host = renderBanner({ updater_install: () => install.promise }, FOUND);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    act(() => {
      host.emit('update-found', NEWER);
      host.store.reportManualFind(NEWER);
    });
    expect(banner()).toHaveTextContent('Update to Veltra 0.9.0 is available');
    expect(updateButton()).toBeNull();
  });

  it.each<[string, Partial<Record<CommandName, Answer>>, string]>([
    [
      'the update went away',
      {
        updater_install: () => {
          throw new Error('update no longer available');
        },
      },
      'Update failed: update no longer available',
    ],
    [
      'the restart was refused',
      {
        updater_install: () => ({ outcome: 'restart' }),
        process_restart: () => {
          throw new Error('cannot spawn');
        },
      },
      'Update failed: cannot spawn',
    ],
    [
      'the updater answered nothing usable',
      { updater_install: () => null },
      'Update failed: the updater gave no usable answer',
    ],
  ])('reports a failure: %s', async (_what, answers, text) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    renderBanner(answers, FOUND);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await settle();
    expect(bannerText()).toBe(text);
    expect(updateButton()).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Dismiss' })).toBeEnabled();
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[updater\] install failed: /));
    warn.mockRestore();
  });

  it.each<[string, Record<string, unknown>, string]>([
    [
      'the version asked for',
      { outcome: 'manual', command: 'sudo apt install ./veltra.deb', path: '/tmp/veltra.deb' },
      '0.9.0',
    ],
    [
      'the version the host downloaded',
      {
        outcome: 'manual',
        command: 'sudo apt install ./veltra.deb',
        path: '/tmp/veltra.deb',
        version: '0.9.1',
      },
      '0.9.1',
    ],
  ])('leaves a package without an installer to the user, naming %s', async (_what, answer, version) => {
    vi.useFakeTimers();
    const clipboard = { writeText: vi.fn(() => Promise.resolve()) };
    Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
    const host = renderBanner({ updater_install: () => answer }, FOUND);
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await act(() => vi.advanceTimersByTimeAsync(0));

    expect(banner()).toHaveTextContent(`Veltra ${version} is downloaded and verified. Install it with:`);
    expect(screen.getByTestId('update-command').textContent).toBe('sudo apt install ./veltra.deb');
    expect(host.callsOf('process_restart')).toEqual([]);
    expect(updateButton()).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(clipboard.writeText).toHaveBeenCalledWith('sudo apt install ./veltra.deb');
    expect(screen.getByRole('button', { name: 'Copied' })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(COPIED_SHOWN_MS));
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(banner()).toBeNull();
  });

  it('keeps "Copy" when the clipboard refuses', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: () => Promise.reject(new Error('denied')) },
      configurable: true,
    });
    renderBanner(
      { updater_install: () => ({ outcome: 'manual', command: 'pkexec install x', path: '/x' }) },
      FOUND,
    );
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await settle();
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();
    warn.mockRestore();
  });
});
