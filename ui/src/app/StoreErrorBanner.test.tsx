import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import type { ClientSnapshot } from '../host/clientTypes';
import { clientSnapshot } from '../store/testRecords';
import { scriptHost, type ScriptedHost } from './testHost';

const DISK_FULL = 'Veltra cannot save messages: the disk is full.';

afterEach(() => {
  delete window.veltra;
  vi.unstubAllGlobals();
});

async function renderMain(snapshot: ClientSnapshot): Promise<ScriptedHost> {
  const fake = scriptHost({
    client_snapshot: () => snapshot,
    client_auto_sign_in: () => ({ outcome: 'signed-in', prefill: null, error: null }),
    app_version: () => '0.8.11',
  });
  render(<App />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return fake;
}

const banner = () => screen.queryByRole('alert');

describe('the banner of a store that cannot write', () => {
  it('shows while writes fail and goes when they succeed again', async () => {
    const fake = await renderMain(clientSnapshot());
    expect(banner()).toBeNull();
    act(() => {
      fake.emit('store-error', { reason: 'disk-full', text: DISK_FULL });
    });
    expect(banner()?.textContent).toBe(DISK_FULL);
    act(() => {
      fake.emit('store-recovered', {});
    });
    expect(banner()).toBeNull();
  });

  it('is there at once when the page comes after the failure', async () => {
    const text = 'Veltra cannot save messages: its data folder cannot be written to.';
    await renderMain(clientSnapshot({ storeError: { reason: 'read-only', text } }));
    expect(banner()?.textContent).toBe(text);
  });
});
