import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, type Answer } from '../app/testHost';
import { ENABLED_SHOWN_MS, OnboardingCard } from './OnboardingCard';
import { notifyHost, renderWithSettings } from './testKit';

afterEach(() => {
  delete window.veltra;
  vi.useRealTimers();
});

const card = () => screen.queryByRole('complementary', { name: 'Enable notifications' });
const primary = () => screen.getByRole('button', { name: /Enable notifications|Requesting…|Enabled/ });

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('whether the card shows', () => {
  it.each<[string, unknown, Answer, boolean]>([
    ['never asked, no notifications', {}, () => false, true],
    ['never asked, nothing stored at all', null, () => false, true],
    ['never asked, a failing check', {}, () => Promise.reject(new Error('no bus')), true],
    ['never asked, but notifications already work', {}, () => true, false],
    ['a stale grant the check no longer finds', { notifGranted: true }, () => false, true],
    ['answered before', { onboarded: true }, () => false, false],
  ])('%s', async (_what, stored, granted, shown) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    notifyHost(stored, { granted });
    renderWithSettings(<OnboardingCard />, stored);
    await settle();
    expect(card() !== null).toBe(shown);
    if (shown) {
      expect(
        screen.getByText(
          'Get notified when a new message arrives, and see the unread badge on the Dock / taskbar.',
        ),
      ).toBeInTheDocument();
    }
  });
});

describe('answering the card', () => {
  it('Enable asks, shows that it is asking, then "Enabled", and goes', async () => {
    const request = deferred<boolean>();
    const host = notifyHost({}, { request: () => request.promise });
    renderWithSettings(<OnboardingCard />, {});
    await settle();
    await userEvent.click(primary());
    expect(primary()).toHaveTextContent('Requesting…');
    expect(primary()).toBeDisabled();
    for (const button of screen.getAllByRole('button', { name: 'Not now' })) expect(button).toBeDisabled();

    vi.useFakeTimers();
    request.resolve(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(primary()).toHaveTextContent('Enabled');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ENABLED_SHOWN_MS);
    });
    expect(card()).toBeNull();
    expect(host.record()).toMatchObject({ notifGranted: true, onboarded: true });
  });

  it('a refused request hides the card and remembers the answer', async () => {
    const host = notifyHost({}, { request: () => false });
    renderWithSettings(<OnboardingCard />, {});
    await settle();
    await userEvent.click(primary());
    await waitFor(() => {
      expect(card()).toBeNull();
    });
    expect(host.record()).toMatchObject({ notifGranted: false, onboarded: true });
  });

  it.each([
    ['the Not now button', 0],
    ['the ✕', 1],
  ])('%s hides the card without asking', async (_what, index) => {
    const host = notifyHost({ badgeEnabled: false });
    renderWithSettings(<OnboardingCard />, { badgeEnabled: false });
    await settle();
    const buttons = screen.getAllByRole('button', { name: 'Not now' });
    expect(buttons).toHaveLength(2);
    // The ✕ is the one with the tooltip.
    const chosen = buttons.find((button) => (button.title === 'Not now') === (index === 1));
    expect(chosen).toBeDefined();
    if (chosen) await userEvent.click(chosen);
    expect(card()).toBeNull();
    await settle();
    expect(host.record()).toEqual({
      notifGranted: false,
      badgeEnabled: false,
      onboarded: true,
      previews: true,
      sound: true,
    });
    expect(host.commands()).not.toContain('notif_request_permission');
  });
});
