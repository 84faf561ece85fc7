import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Answer } from '../app/testHost';
import { NotificationBell } from './NotificationBell';
import { notifyHost, renderWithSettings } from './testKit';

afterEach(() => {
  delete window.veltra;
});

const bell = () => screen.getByRole('button', { name: 'Notifications' });
const menu = () => screen.queryByRole('dialog', { name: 'Notifications' });
const badges = () => screen.getByRole('switch', { name: 'Badges (unread count)' });
const previews = () => screen.getByRole('switch', { name: 'Message previews' });

const GRANTED = { notifGranted: true, onboarded: true };

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

/** The bell beside another control, as in the top bar. */
function renderBell(stored: unknown) {
  return renderWithSettings(
    <>
      <NotificationBell />
      <button type="button">Elsewhere</button>
    </>,
    stored,
  );
}

describe('the bell', () => {
  it.each<[string, unknown, string]>([
    ['granted: a bell', GRANTED, 'lucide-bell'],
    ['not granted: a struck-out bell in the faint colour', {}, 'lucide-bell-off'],
  ])('%s', (_what, stored, icon) => {
    notifyHost(stored);
    renderBell(stored);
    expect(bell()).toHaveAttribute('title', 'Notifications');
    expect(bell().querySelector(`svg.${icon}`)).not.toBeNull();
    expect(bell().classList.contains('notify-bell__off')).toBe(icon === 'lucide-bell-off');
  });

  it.each<[string, unknown, unknown, { granted?: Answer; request?: Answer }, boolean, string[]]>([
    // what, the page's copy, the stored record, the host's answers, opens, what was asked
    ['granted: opens without asking', GRANTED, GRANTED, {}, true, []],
    [
      'not granted, the request grants: opens',
      {},
      {},
      { request: () => true },
      true,
      ['notif_request_permission'],
    ],
    [
      'not granted, the request refuses: stays closed',
      {},
      {},
      { request: () => false },
      false,
      ['notif_request_permission', 'notif_permission_granted'],
    ],
    [
      'not granted, the request fails: stays closed',
      {},
      {},
      { request: () => Promise.reject(new Error('no bus')) },
      false,
      ['notif_request_permission', 'notif_permission_granted'],
    ],
    [
      'granted in the copy but not in the record: asks',
      GRANTED,
      {},
      { request: () => false },
      false,
      ['notif_request_permission', 'notif_permission_granted'],
    ],
  ])('press while closed, %s', async (_what, shown, stored, permission, opens, asked) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const host = notifyHost(stored, permission);
    renderBell(shown);
    await userEvent.click(bell());
    await settle();
    expect(menu() !== null).toBe(opens);
    expect(bell()).toHaveAttribute('aria-expanded', String(opens));
    expect(host.commands().filter((command) => command.startsWith('notif_'))).toEqual(asked);
    vi.restoreAllMocks();
  });
});

describe('the menu', () => {
  async function open(stored: unknown = GRANTED) {
    const host = notifyHost(stored);
    const view = renderBell(stored);
    await userEvent.click(bell());
    await settle();
    expect(menu()).not.toBeNull();
    return { host, ...view };
  }

  it('shows the state and the switches as stored, focus on the first switch', async () => {
    await open({ ...GRANTED, badgeEnabled: false });
    expect(screen.getByText('granted')).toBeInTheDocument();
    expect(badges()).toHaveAttribute('aria-checked', 'false');
    expect(previews()).toHaveAttribute('aria-checked', 'true');
    expect(badges()).toHaveFocus();
    expect(screen.queryByRole('button', { name: 'Enable' })).toBeNull();
  });

  it.each<[string, () => HTMLElement, object]>([
    ['Badges', badges, { badgeEnabled: false }],
    ['Message previews', previews, { previews: false }],
  ])('%s flips its field and writes the whole record', async (_what, control, change) => {
    const { host } = await open({ ...GRANTED, extra: 'kept' });
    await userEvent.click(control());
    expect(control()).toHaveAttribute('aria-checked', 'false');
    await settle();
    expect(host.record()).toEqual({
      extra: 'kept',
      notifGranted: true,
      badgeEnabled: true,
      onboarded: true,
      previews: true,
      sound: true,
      ...change,
    });
    await userEvent.click(control());
    await settle();
    expect(host.record()).toMatchObject({ badgeEnabled: true, previews: true });
  });

  it('switches answer the keyboard and Tab stays inside', async () => {
    const { host } = await open();
    await userEvent.keyboard(' ');
    await userEvent.tab();
    expect(previews()).toHaveFocus();
    await userEvent.keyboard('{Enter}');
    await userEvent.tab();
    expect(badges()).toHaveFocus();
    await settle();
    expect(host.record()).toMatchObject({ badgeEnabled: false, previews: false });
  });

  it('a switch that cannot be saved flips back', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { host } = await open();
    host.answers.settings_set = () => {
      throw new Error('read-only file system');
    };
    await userEvent.click(previews());
    await settle();
    expect(previews()).toHaveAttribute('aria-checked', 'true');
    vi.restoreAllMocks();
  });

  it('Escape closes it, is not passed on, and focus goes back to the bell', async () => {
    await open();
    const later = vi.fn((event: KeyboardEvent) => event.defaultPrevented);
    window.addEventListener('keydown', later);
    await userEvent.keyboard('{Escape}');
    window.removeEventListener('keydown', later);
    expect(menu()).toBeNull();
    expect(bell()).toHaveFocus();
    expect(later).toHaveReturnedWith(true);
  });

  it.each<[string, () => HTMLElement]>([
    ['a click outside', () => screen.getByRole('button', { name: 'Elsewhere' })],
    ['a press of the bell', bell],
  ])('%s closes it', async (_what, target) => {
    await open();
    await userEvent.click(target());
    expect(menu()).toBeNull();
  });

  it('a click inside keeps it open', async () => {
    await open();
    await userEvent.click(screen.getByText('Badges (unread count)'));
    expect(menu()).not.toBeNull();
  });

  it('offers Enable once notifications stopped working, and closes when it grants', async () => {
    const { host, store } = await open();
    await act(async () => {
      await store.update({ notifGranted: false });
    });
    expect(screen.getByText('off')).toBeInTheDocument();
    host.answers.notif_request_permission = () => true;
    await userEvent.click(screen.getByRole('button', { name: 'Enable' }));
    await waitFor(() => {
      expect(menu()).toBeNull();
    });
    expect(bell()).toHaveFocus();
    expect(host.record()).toMatchObject({ notifGranted: true });
  });

  it('Enable refused leaves the menu open', async () => {
    const { host, store } = await open();
    await act(async () => {
      await store.update({ notifGranted: false });
    });
    host.answers.notif_request_permission = () => false;
    await userEvent.click(screen.getByRole('button', { name: 'Enable' }));
    await settle();
    expect(menu()).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Enable' })).toBeEnabled();
  });
});
