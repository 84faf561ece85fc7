// The main screens checked with axe-core: names, roles, labels and structure (contrast is measured from
// the theme's tokens in build-checks/contrast.test.ts, which jsdom cannot lay out).
import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import axe from 'axe-core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { scriptHost } from './app/testHost';
import type { AutoSignInResult } from './host/clientTypes';
import { clientSnapshot, conversation, message, OWN_JID } from './store/testRecords';

// jsdom lays nothing out: the message list gets a height and its rows a fixed one, so that they are drawn.
beforeEach(() => {
  const isRegion = (element: Element) => element.classList.contains('message-list');
  vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
    return isRegion(this) ? 600 : 0;
  });
  vi.spyOn(Element.prototype, 'clientWidth', 'get').mockImplementation(function (this: Element) {
    return isRegion(this) ? 600 : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('message-list__slot') ? 60 : 0;
  });
  Element.prototype.scrollTo = function (this: Element, options?: ScrollToOptions | number) {
    if (typeof options === 'object' && options.top !== undefined) this.scrollTop = options.top;
  };
});

afterEach(() => {
  vi.restoreAllMocks();
  delete window.veltra;
  document.body.className = '';
});

async function violations(): Promise<string[]> {
  const results = await axe.run(document.body, {
    rules: { 'color-contrast': { enabled: false }, region: { enabled: false } },
  });
  return results.violations.map(
    (v) => `${v.id}: ${v.help} — ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`,
  );
}

const BOB = 'bob@example.org';

function signedInHost(outcome: AutoSignInResult['outcome']) {
  const messages = [
    message('m1', 1_700_000_000_000, { body: 'hello there' }),
    message('m2', 1_700_000_060_000, { from: OWN_JID, to: BOB, body: 'hi, how are you?', status: 'read' }),
  ];
  return scriptHost({
    client_snapshot: () =>
      clientSnapshot({
        conversations: {
          seq: 1,
          order: [BOB, 'carol@example.org'],
          conversations: [conversation(BOB, { unread: 1 }), conversation('carol@example.org')],
          messages: { [BOB]: messages },
        },
      }),
    client_auto_sign_in: () => ({ outcome, prefill: null, error: null }),
    client_conversation_messages: () => messages,
    app_version: () => '0.8.11',
  });
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

// axe walks the whole document: seconds on a busy machine.
const AXE_TIMEOUT_MS = 30_000;

describe('the main screens have no accessibility violations', () => {
  it(
    'the sign-in screen',
    async () => {
      signedInHost('no-credential');
      render(<App />);
      await screen.findByRole('form', { name: 'Sign in to your node' });
      expect(await violations()).toEqual([]);
    },
    AXE_TIMEOUT_MS,
  );

  it(
    'the chat list and an open chat',
    async () => {
      signedInHost('signed-in');
      render(<App />);
      await settle();
      await screen.findByRole('navigation', { name: 'Sections' });
      expect(await violations()).toEqual([]);
      const row = (await screen.findAllByText('bob'))[0];
      if (!row) throw new Error('no row of bob');
      await userEvent.click(row);
      await settle();
      await screen.findByText('hi, how are you?');
      expect(await violations()).toEqual([]);
      // The messages are a list; each item reads its author, time and status before the text. The row
      // above the oldest message is an item of its own, counted with them.
      const items = screen.getAllByRole('listitem').filter((item) => item.closest('.message-list'));
      expect(items.map((item) => item.textContent)).toEqual([
        'Beginning of the conversation',
        expect.stringMatching(/^(?!.*Beginning).*bob\d{1,2}:\d{2}.*hello there/),
        expect.stringMatching(/you\d{1,2}:\d{2}.*hi, how are you\?/),
      ]);
      expect(items[2]?.querySelector('[role=img]')?.getAttribute('aria-label')).toBe('read');
      expect(items.map((item) => item.getAttribute('aria-setsize'))).toEqual(['3', '3', '3']);
    },
    AXE_TIMEOUT_MS,
  );
});
