import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../App';
import type { ContactEntry } from '../host/clientTypes';
import { scriptHost, type ScriptedHost } from '../app/testHost';
import { clientSnapshot, conversation } from '../store/testRecords';
import { contactMatches, subscriptionText } from './contactsText';

const BOB = 'bob@example.org';
const CAROL = 'carol@example.org';
const MALLORY = 'mallory@example.org';

afterEach(() => {
  delete window.veltra;
});

describe('contact texts', () => {
  it.each<[ContactEntry['subscription'], boolean, string]>([
    ['both', false, 'sharing presence'],
    ['to', false, 'you see their presence'],
    ['from', true, 'they see your presence, your request is pending'],
    ['none', true, 'your request is pending'],
    ['none', false, 'not sharing presence'],
  ])('%s (asked: %s) reads "%s"', (subscription, ask, text) => {
    expect(subscriptionText({ subscription, ask })).toBe(text);
  });

  it.each<[string, boolean]>([
    ['', true],
    ['BOB', true],
    ['stone', true],
    ['example.org', true],
    ['carol', false],
  ])('the filter %j matches Bob: %s', (filter, matches) => {
    const entry: ContactEntry = { jid: BOB, name: null, subscription: 'both', ask: false, blocked: false };
    expect(contactMatches(entry, 'Bob Stone', filter)).toBe(matches);
  });
});

async function renderContacts(entries: ContactEntry[]): Promise<ScriptedHost> {
  let list = entries;
  const fake = scriptHost({
    client_snapshot: () =>
      clientSnapshot({
        subscriptionRequests: ['dave@example.org'],
        conversations: {
          seq: 1,
          order: [BOB, CAROL],
          conversations: [
            conversation(BOB, { name: 'Bob Stone', online: true }),
            conversation(CAROL, { name: 'Carol' }),
          ],
          messages: {},
        },
      }),
    client_auto_sign_in: () => ({ outcome: 'signed-in', prefill: null, error: null }),
    app_version: () => '1.0.0',
    client_contacts: () => list,
    client_fingerprints: () => ({ own: 'AAAA', peer: '0123456789ABCDEF0123' }),
    client_rename_contact: (args) => {
      const { jid, name } = args as { jid: string; name: string };
      list = list.map((entry) => (entry.jid === jid ? { ...entry, name } : entry));
      return null;
    },
    client_set_blocked: (args) => {
      const { jid, blocked } = args as { jid: string; blocked: boolean };
      list = list.map((entry) => (entry.jid === jid ? { ...entry, blocked } : entry));
      return null;
    },
    client_remove_contact: (args) => {
      list = list.filter((entry) => entry.jid !== (args as { jid: string }).jid);
      return null;
    },
  });
  render(<App />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  await userEvent.click(
    within(screen.getByRole('navigation', { name: 'Sections' })).getByRole('button', { name: 'Contacts' }),
  );
  return fake;
}

const ENTRIES: ContactEntry[] = [
  { jid: BOB, name: 'Bob Stone', subscription: 'both', ask: false, blocked: false },
  { jid: CAROL, name: null, subscription: 'none', ask: true, blocked: false },
  { jid: MALLORY, name: null, subscription: 'none', ask: false, blocked: true },
];

describe('the Contacts section', () => {
  it('lists the roster with presence and subscription, requests first and blocked users apart', async () => {
    await renderContacts(ENTRIES);
    const contacts = within(await screen.findByRole('list', { name: 'Contacts' }));
    expect(contacts.getAllByRole('button').map((row) => row.textContent)).toEqual([
      expect.stringMatching(/Bob Stone.*bob@example\.org.*Online · sharing presence/),
      expect.stringMatching(/Carol.*carol@example\.org.*Offline · your request is pending/),
    ]);
    expect(within(screen.getByRole('list', { name: 'Blocked' })).getByText(MALLORY)).toBeInTheDocument();
    expect(screen.getByRole('region', { name: 'Subscription requests' })).toHaveTextContent(
      'dave@example.org',
    );
    await userEvent.type(screen.getByPlaceholderText('Search contacts…'), 'car');
    expect(within(screen.getByRole('list', { name: 'Contacts' })).getAllByRole('button')).toHaveLength(1);
  });

  it('shows the chosen contact in the main pane, and renames, blocks and removes (after asking) there', async () => {
    const fake = await renderContacts(ENTRIES);
    expect(screen.getByRole('main', { name: 'Contact' })).toHaveTextContent(/Choose a contact/);
    await userEvent.click(await screen.findByRole('button', { name: /Bob Stone/ }));
    const pane = within(screen.getByRole('main', { name: 'Contact' }));
    expect(pane.getByRole('heading', { name: 'Bob Stone' })).toBeInTheDocument();
    expect(pane.getByText('bob@example.org')).toBeInTheDocument();
    expect(await screen.findByText('0123 4567 89AB CDEF 0123')).toBeInTheDocument();
    expect(screen.getByText('Trusted on first use, not verified in person')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Rename' }));
    const field = screen.getByRole('textbox', { name: 'Contact name' });
    await userEvent.clear(field);
    await userEvent.type(field, 'Robert{Enter}');
    expect(fake.callsOf('client_rename_contact')).toEqual([{ jid: BOB, name: 'Robert' }]);
    expect(
      await within(screen.getByRole('list', { name: 'Contacts' })).findByText('Robert'),
    ).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Robert' })).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Block' }));
    expect(fake.callsOf('client_set_blocked')).toEqual([{ jid: BOB, blocked: true }]);
    expect(
      await within(screen.getByRole('list', { name: 'Blocked' })).findByText('Robert'),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Unblock' }));
    expect(fake.callsOf('client_set_blocked')).toEqual([
      { jid: BOB, blocked: true },
      { jid: BOB, blocked: false },
    ]);

    await screen.findByRole('button', { name: 'Block' });
    await userEvent.click(screen.getByRole('button', { name: 'Remove' }));
    const dialog = within(screen.getByRole('alertdialog'));
    expect(dialog.getByText(/The conversation and its history stay/)).toBeInTheDocument();
    await userEvent.click(dialog.getByRole('button', { name: 'Remove' }));
    expect(fake.callsOf('client_remove_contact')).toEqual([{ jid: BOB }]);
    await waitFor(() => {
      expect(within(screen.getByRole('list', { name: 'Contacts' })).queryByText(BOB)).toBeNull();
    });
  });

  it('Add contact opens the New chat dialog', async () => {
    await renderContacts([]);
    expect(await screen.findByText('No contacts yet')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Add contact' }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });
});
