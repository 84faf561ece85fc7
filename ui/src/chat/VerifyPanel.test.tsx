import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, type Deferred } from '../app/testHost';
import type { Fingerprints } from '../host/clientTypes';
import { groupedFingerprint } from './fingerprint';
import { BOB, OWN_JID, renderChat, settle } from './testView';

vi.mock('./list/MessageList', () => import('./testDoubles'));
vi.mock('./composer/Composer', () => import('./testDoubles'));

afterEach(() => {
  delete window.veltra;
});

const OWN = '0123456789abcdef0123456789abcdef01234567';
const PEER = 'fedcba9876543210fedcba9876543210fedcba98';
const OWN_GROUPED = '0123 4567 89ab cdef 0123 4567 89ab cdef 0123 4567';
const PEER_GROUPED = 'fedc ba98 7654 3210 fedc ba98 7654 3210 fedc ba98';

const verifyButton = () =>
  within(screen.getByRole('banner')).getByRole('button', { name: 'Verify fingerprint' });
const panel = () => within(screen.getByRole('region', { name: 'Verify E2E key' }));
const own = () => screen.getByTestId('own-fingerprint').textContent;
const peer = () => screen.getByTestId('peer-fingerprint').textContent;

/** Each fingerprint request waits for the test to answer it. */
async function renderWithAnswers() {
  const answers: Deferred<Fingerprints>[] = [];
  const result = await renderChat({
    answers: {
      client_fingerprints: () => {
        const answer = deferred<Fingerprints>();
        answers.push(answer);
        return answer.promise;
      },
    },
  });
  const answer = async (index: number, value: Fingerprints | Error) => {
    await act(async () => {
      const pending = answers[index];
      if (!pending) throw new Error(`no request ${String(index)}`);
      if (value instanceof Error) pending.reject(value);
      else pending.resolve(value);
      await pending.promise.catch(() => undefined);
    });
  };
  return { ...result, answers, answer };
}

describe('fingerprints as read aloud', () => {
  it.each<[string | null, string]>([
    [OWN, OWN_GROUPED],
    ['0123 4567\n89ab', '0123 4567 89ab'],
    ['abcdef', 'abcd ef'],
    ['', '…'],
    [null, '…'],
  ])('%j reads %j', (fingerprint, grouped) => {
    expect(groupedFingerprint(fingerprint)).toBe(grouped);
  });
});

describe('the verify panel', () => {
  it('fetches when opened and shows both fingerprints with the texts that explain them', async () => {
    const { fake, answer } = await renderWithAnswers();
    expect(fake.callsOf('client_fingerprints')).toEqual([]);
    await userEvent.click(verifyButton());
    expect(verifyButton()).toHaveAttribute('aria-expanded', 'true');
    expect(fake.callsOf('client_fingerprints')).toEqual([{ jid: BOB }]);
    expect([own(), peer()]).toEqual(['…', '…']);
    await answer(0, { own: OWN, peer: PEER });
    expect([own(), peer()]).toEqual([OWN_GROUPED, PEER_GROUPED]);
    expect(screen.getByTestId('own-fingerprint')).toHaveClass('verify-panel__fingerprint--own');
    const region = screen.getByRole('region', { name: 'Verify E2E key' });
    for (const text of [
      'Verify E2E key',
      'compare on both devices',
      'Your fingerprint share with bob',
      "bob's fingerprint ask them to read this",
      'Each user has their own key, so the two fingerprints differ — that is expected. Compare out-of-band',
    ]) {
      expect(region).toHaveTextContent(text);
    }
    expect(region).toHaveTextContent(
      'If they differ from what the other side sees, a MITM is present — stop chatting.',
    );
    await userEvent.click(verifyButton());
    expect(screen.queryByRole('region', { name: 'Verify E2E key' })).toBeNull();
  });

  it('a peer without a known key reads "…"', async () => {
    const { answer } = await renderWithAnswers();
    await userEvent.click(verifyButton());
    await answer(0, { own: OWN, peer: null });
    expect([own(), peer()]).toEqual([OWN_GROUPED, '…']);
  });

  it('refresh fetches again and shows nothing old as current meanwhile', async () => {
    const { fake, answer } = await renderWithAnswers();
    await userEvent.click(verifyButton());
    await answer(0, { own: OWN, peer: PEER });
    await userEvent.click(panel().getByRole('button', { name: 'Refresh fingerprints' }));
    expect(fake.callsOf('client_fingerprints')).toHaveLength(2);
    expect([own(), peer()]).toEqual(['…', '…']);
    await answer(1, { own: OWN, peer: OWN });
    expect(peer()).toBe(OWN_GROUPED);
  });

  it('an answer to an earlier request that comes late is dropped', async () => {
    const { answer } = await renderWithAnswers();
    await userEvent.click(verifyButton());
    await userEvent.click(panel().getByRole('button', { name: 'Refresh fingerprints' }));
    await answer(1, { own: OWN, peer: PEER });
    await answer(0, { own: OWN, peer: OWN });
    expect(peer()).toBe(PEER_GROUPED);
  });

  it('a failed fetch says so, and the values before it are not shown as current', async () => {
    const { answer } = await renderWithAnswers();
    await userEvent.click(verifyButton());
    await answer(0, { own: OWN, peer: PEER });
    await userEvent.click(panel().getByRole('button', { name: 'Refresh fingerprints' }));
    await answer(1, new Error('OpenPGP: bad key'));
    expect(panel().getByRole('alert')).toHaveTextContent('Could not fetch the fingerprint: OpenPGP: bad key');
    expect([own(), peer()]).toEqual(['…', '…']);
  });

  it("a peer's key change warns in the panel and on the button, and fetches again", async () => {
    const { fake, answer } = await renderWithAnswers();
    expect(screen.queryByTestId('key-change-dot')).toBeNull();
    await userEvent.click(verifyButton());
    await answer(0, { own: OWN, peer: PEER });
    act(() => {
      fake.emit('peer-key-changed', { jid: BOB, oldFingerprint: PEER, newFingerprint: OWN });
    });
    expect(screen.getByTestId('key-change-dot')).toBeInTheDocument();
    const warning = panel().getAllByRole('alert')[0];
    expect(warning).toHaveTextContent("bob's key changed");
    expect(warning).toHaveTextContent(`Old: ${PEER_GROUPED}`);
    expect(warning).toHaveTextContent(`New: ${OWN_GROUPED}`);
    expect(fake.callsOf('client_fingerprints')).toHaveLength(2);
    expect(peer()).toBe('…');
    await answer(1, { own: OWN, peer: OWN });
    expect(peer()).toBe(OWN_GROUPED);
  });

  it("another peer's key change leaves this chat alone", async () => {
    const { fake } = await renderWithAnswers();
    act(() => {
      fake.emit('peer-key-changed', { jid: 'carol@example.org', oldFingerprint: PEER, newFingerprint: OWN });
    });
    await settle();
    expect(screen.queryByTestId('key-change-dot')).toBeNull();
  });

  it('the own conversation has no panel to open', async () => {
    await renderChat({ jid: OWN_JID });
    expect(
      within(screen.getByRole('banner')).queryByRole('button', { name: 'Verify fingerprint' }),
    ).toBeNull();
  });
});
