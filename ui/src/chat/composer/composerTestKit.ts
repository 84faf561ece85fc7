// What the composer's tests share: the conversation's messages, a host whose sends wait for the test,
// and the ways a user reaches the field.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import type { MessageRecord } from '../../host/clientTypes';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { clearAllDrafts } from './drafts';

export const ANNA = 'anna@veltra.example';
export const BORIS = 'boris@veltra.example';
export const OWN = 'me@veltra.example';

function message(change: Partial<MessageRecord> & { id: string }): MessageRecord {
  return {
    from: ANNA,
    to: OWN,
    body: '',
    timestamp: 0,
    arrival: 0,
    status: 'delivered',
    encrypted: true,
    undecryptable: false,
    isNew: false,
    markedRead: false,
    hasMedia: false,
    ...change,
  };
}

export const THEIRS = message({ id: 'm1', body: 'Are you coming?\nTell me soon' });
export const MINE = message({ id: 'o1', from: OWN, to: ANNA, body: 'See you at 5' });
export const MINE_TOO = message({ id: 'o2', from: OWN, to: ANNA, body: 'Bring the map' });
export const HELD = new Map([THEIRS, MINE, MINE_TOO].map((record) => [record.id, record]));

interface Pending {
  command: string;
  args: unknown;
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

/** The token the host gives a staged file. */
export const STAGED = 'staged-1';

/** A host whose sends wait until the test answers them; everything else succeeds at once. */
export function sendingHost() {
  const pending: Pending[] = [];
  const host: FakeHost = installFakeHost((command, args) =>
    command.startsWith('client_send_')
      ? new Promise((resolve, reject) => pending.push({ command, args, resolve, reject }))
      : Promise.resolve(command === 'client_stage_media' ? STAGED : null),
  );
  const calls = (prefix: string) =>
    host.invoke.mock.calls
      .filter(([command]) => command.startsWith(prefix))
      .map(([command, args]) => [command, args]);
  return { host, pending, sends: () => calls('client_send_'), notes: () => calls('client_note_composing') };
}

/** Lets answered commands reach the composer. */
export async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

export const field = () => screen.getByRole<HTMLTextAreaElement>('textbox', { name: 'Message text' });
export const sendButton = () => screen.getByRole('button', { name: /^(Send|Save edit)$/ });
export const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
export const enter = (init: KeyboardEventInit & { keyCode?: number } = {}) =>
  fireEvent.keyDown(field(), { key: 'Enter', ...init });
export const press = (label: string) => fireEvent.click(screen.getByRole('button', { name: label }));

export const picture = () => new File([new Uint8Array(2048)], 'cat.png', { type: 'image/png' });
export const paper = () => new File(['%PDF'], 'report\u202efdp.exe', { type: 'application/pdf' });

export const createObjectURL = vi.fn<(blob: Blob) => string>(() => 'blob:preview-1');
export const revokeObjectURL = vi.fn<(url: string) => void>();

/** Gives every test a fresh host, stand-ins for object URLs (jsdom has none) and no drafts of the last. */
export function composerTestHost(): () => ReturnType<typeof sendingHost> {
  let current: ReturnType<typeof sendingHost> | undefined;
  beforeEach(() => {
    current = sendingHost();
    Object.assign(URL, { createObjectURL, revokeObjectURL });
    createObjectURL.mockClear();
    revokeObjectURL.mockClear();
  });
  afterEach(() => {
    current?.host.remove();
    clearAllDrafts();
  });
  return () => {
    if (!current) throw new Error('composerTestHost: no test is running');
    return current;
  };
}
