import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SubscriptionRequests } from './SubscriptionRequests';

function deferred() {
  let resolve: () => void = () => undefined;
  let reject: (reason: unknown) => void = () => undefined;
  const promise = new Promise<void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const ANNA = 'anna@veltra.example';
const BORIS = 'boris@veltra.example';

function entryOf(jid: string): HTMLElement {
  const item = screen.getByText(jid).closest('li');
  if (!item) throw new Error(`no entry for ${jid}`);
  return item;
}

const button = (jid: string, name: 'Accept' | 'Decline') =>
  within(entryOf(jid)).getByRole('button', { name });

describe('subscription requests', () => {
  it('renders nothing without requests', () => {
    const { container } = render(<SubscriptionRequests requests={[]} onAnswer={vi.fn()} />);
    expect(container).toBeEmptyDOMElement();
  });

  it('lists each requesting JID as text, oldest first', () => {
    const odd = '<b>x</b>@veltra.example';
    render(<SubscriptionRequests requests={[ANNA, odd]} onAnswer={vi.fn()} />);
    const entries = screen.getAllByRole('listitem');
    expect(entries.map((item) => item.querySelector('p')?.textContent)).toEqual([
      `${ANNA} wants to see when you're online`,
      `${odd} wants to see when you're online`,
    ]);
    expect(document.querySelector('b')).toBeNull();
  });

  it.each([
    ['Accept', true],
    ['Decline', false],
  ] as const)('%s answers for that JID only, and the buttons wait for the answer', async (name, accept) => {
    const answer = deferred();
    const onAnswer = vi.fn(() => answer.promise);
    render(<SubscriptionRequests requests={[ANNA, BORIS]} onAnswer={onAnswer} />);

    fireEvent.click(button(BORIS, name));
    expect(onAnswer.mock.calls).toEqual([[BORIS, accept]]);
    expect(button(BORIS, 'Accept')).toBeDisabled();
    expect(button(BORIS, 'Decline')).toBeDisabled();
    expect(button(ANNA, 'Accept')).toBeEnabled();

    await act(async () => {
      answer.resolve();
      await answer.promise;
    });
    expect(screen.queryByText(BORIS)).toBeNull();
    expect(screen.getByText(ANNA)).toBeInTheDocument();
  });

  it.each([
    ['a rejection', () => Promise.reject(new Error('not connected'))],
    [
      'a thrown error',
      () => {
        throw new Error('not connected');
      },
    ],
  ])('shows %s next to the entry and keeps it answerable', async (_case, onAnswer) => {
    render(<SubscriptionRequests requests={[ANNA]} onAnswer={onAnswer} />);
    await act(async () => {
      fireEvent.click(button(ANNA, 'Accept'));
      await Promise.resolve();
    });
    expect(within(entryOf(ANNA)).getByRole('alert')).toHaveTextContent('not connected');
    expect(button(ANNA, 'Accept')).toBeEnabled();
    expect(button(ANNA, 'Decline')).toBeEnabled();
  });

  it('starts fresh for a JID that asks again after leaving the list', async () => {
    const onAnswer = vi.fn(() => Promise.resolve());
    const { rerender } = render(<SubscriptionRequests requests={[ANNA]} onAnswer={onAnswer} />);
    await act(async () => {
      fireEvent.click(button(ANNA, 'Decline'));
      await Promise.resolve();
    });
    rerender(<SubscriptionRequests requests={[]} onAnswer={onAnswer} />);
    rerender(<SubscriptionRequests requests={[ANNA]} onAnswer={onAnswer} />);
    expect(button(ANNA, 'Accept')).toBeEnabled();
  });
});
