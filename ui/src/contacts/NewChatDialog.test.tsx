import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SearchResult } from '../host/clientTypes';
import { NewChatDialog, SEARCH_DEBOUNCE_MS } from './NewChatDialog';

interface Pending {
  query: string;
  resolve: (results: SearchResult[]) => void;
  reject: (reason: unknown) => void;
}

/** A directory whose replies the test releases one by one, in any order. */
function directory() {
  const pending: Pending[] = [];
  const search = vi.fn(
    (query: string) =>
      new Promise<SearchResult[]>((resolve, reject) => {
        pending.push({ query, resolve, reject });
      }),
  );
  return { search, pending };
}

function renderDialog() {
  const { search, pending } = directory();
  const calls: string[] = [];
  const onOpen = vi.fn((result: SearchResult) => calls.push(`open ${result.jid}`));
  const onClose = vi.fn(() => calls.push('close'));
  render(<NewChatDialog search={search} onOpen={onOpen} onClose={onClose} />);
  return { search, pending, onOpen, onClose, calls };
}

const field = () => screen.getByPlaceholderText('Search users…');

function type(text: string) {
  fireEvent.change(field(), { target: { value: text } });
}

function wait(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

/** Lets settled replies reach the dialog. */
async function settle() {
  await act(async () => {
    await vi.runAllTimersAsync();
  });
}

const ANNA: SearchResult = { jid: 'anna@veltra.example', name: 'anna bell' };
const BORIS: SearchResult = { jid: 'boris@veltra.example', name: 'Boris' };

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('New chat dialog', () => {
  it('opens with the search field focused and the hint for an empty field', () => {
    renderDialog();
    expect(screen.getByRole('dialog', { name: 'New chat' })).toBeInTheDocument();
    expect(field()).toHaveFocus();
    expect(screen.getByText('Type to search for a user.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Close' })).toHaveAttribute('title', 'Close');
  });

  it('searches once, for the text typed last within the pause', () => {
    const { search } = renderDialog();
    type('an');
    wait(SEARCH_DEBOUNCE_MS - 50);
    type('ann');
    wait(SEARCH_DEBOUNCE_MS - 1);
    expect(search).not.toHaveBeenCalled();
    wait(1);
    expect(search.mock.calls).toEqual([['ann']]);
    expect(screen.getByText('Searching…')).toBeInTheDocument();
  });

  it('shows the results with an initial, the name and the JID', async () => {
    const { pending } = renderDialog();
    type('bo');
    wait(SEARCH_DEBOUNCE_MS);
    pending[0]?.resolve([ANNA, { jid: 'nameless@veltra.example', name: '' }]);
    await settle();
    const rows = screen.getAllByRole('button', { name: /veltra\.example/ });
    expect(rows.map((row) => row.textContent)).toEqual([
      'Aanna bellanna@veltra.example',
      '?nameless@veltra.example',
    ]);
  });

  it('drops a reply to an older query that arrives after the newer one', async () => {
    const { pending } = renderDialog();
    type('an');
    wait(SEARCH_DEBOUNCE_MS);
    type('bo');
    wait(SEARCH_DEBOUNCE_MS);
    pending[1]?.resolve([BORIS]);
    await settle();
    pending[0]?.resolve([ANNA]);
    await settle();
    expect(screen.getByText('Boris')).toBeInTheDocument();
    expect(screen.queryByText('anna bell')).toBeNull();
  });

  it.each([
    ['an empty list', () => Promise.resolve([]), 'No users found.'],
    [
      'a rejection',
      () => Promise.reject(new Error('service unavailable')),
      'Search failed: service unavailable',
    ],
    [
      'a thrown error',
      () => {
        throw new Error('host bridge unavailable');
      },
      'Search failed: host bridge unavailable',
    ],
  ])('tells %s apart', async (_case, answer, expected) => {
    const onClose = vi.fn();
    render(<NewChatDialog search={answer} onOpen={vi.fn()} onClose={onClose} />);
    type('zz');
    wait(SEARCH_DEBOUNCE_MS);
    await settle();
    expect(screen.getByText(expected)).toBeInTheDocument();
  });

  it('clears the results and sends nothing for blank text', async () => {
    const { search, pending } = renderDialog();
    type('bo');
    wait(SEARCH_DEBOUNCE_MS);
    pending[0]?.resolve([BORIS]);
    await settle();
    type('   ');
    wait(SEARCH_DEBOUNCE_MS);
    expect(search).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Boris')).toBeNull();
    expect(screen.getByText('Type to search for a user.')).toBeInTheDocument();
  });

  it('opens the chosen user and then closes', async () => {
    const { pending, onOpen, calls } = renderDialog();
    type('an');
    wait(SEARCH_DEBOUNCE_MS);
    pending[0]?.resolve([ANNA, BORIS]);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /boris@/ }));
    expect(onOpen).toHaveBeenCalledWith(BORIS);
    expect(calls).toEqual(['open boris@veltra.example', 'close']);
  });

  it('moves between results with the arrow keys', async () => {
    const { pending } = renderDialog();
    type('an');
    wait(SEARCH_DEBOUNCE_MS);
    pending[0]?.resolve([ANNA, BORIS]);
    await settle();
    const [first, second] = screen.getAllByRole('button', { name: /veltra\.example/ });
    fireEvent.keyDown(field(), { key: 'ArrowDown' });
    expect(first).toHaveFocus();
    fireEvent.keyDown(first as HTMLElement, { key: 'ArrowDown' });
    expect(second).toHaveFocus();
    fireEvent.keyDown(second as HTMLElement, { key: 'ArrowDown' });
    expect(second).toHaveFocus();
    fireEvent.keyDown(second as HTMLElement, { key: 'ArrowUp' });
    fireEvent.keyDown(first as HTMLElement, { key: 'ArrowUp' });
    expect(field()).toHaveFocus();
  });

  it.each([
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['Escape', () => fireEvent.keyDown(field(), { key: 'Escape' })],
  ])('closing by %s drops the reply in flight', async (_case, close) => {
    const { pending, onClose } = renderDialog();
    type('an');
    wait(SEARCH_DEBOUNCE_MS);
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    pending[0]?.resolve([ANNA]);
    await settle();
    expect(screen.queryByText('anna bell')).toBeNull();
  });

  it('closing cancels a search that has not gone out yet', () => {
    const { search } = renderDialog();
    type('an');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    wait(SEARCH_DEBOUNCE_MS * 2);
    expect(search).not.toHaveBeenCalled();
  });
});
