// Renders the chat view over a scripted host and a real client store.
import { act, render } from '@testing-library/react';
import { createElement } from 'react';
import { vi, type Mock } from 'vitest';
import { scriptHost, type Answer, type ScriptedHost } from '../app/testHost';
import type { ConversationRecord, MessageRecord } from '../host/clientTypes';
import { ClientStore } from '../store/clientStore';
import { ClientStoreContext } from '../store/react';
import { clientSnapshot, conversation, OWN_JID } from '../store/testRecords';
import { ChatView } from './ChatView';

export const BOB = 'bob@example.org';
export { OWN_JID };

export const settle = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

export interface ChatSetup {
  jid?: string;
  record?: Partial<ConversationRecord>;
  messages?: MessageRecord[];
  phone?: boolean;
  answers?: Record<string, Answer>;
}

export async function renderChat({
  jid = BOB,
  record = {},
  messages = [],
  phone = false,
  answers = {},
}: ChatSetup = {}): Promise<{ fake: ScriptedHost; onClose: Mock<() => void>; store: ClientStore }> {
  const fake = scriptHost({
    client_snapshot: () =>
      clientSnapshot({
        conversations: {
          seq: 1,
          order: [jid],
          conversations: [conversation(jid, { name: 'Bob Stone', ...record })],
          messages: { [jid]: messages },
        },
      }),
    ...answers,
  });
  const store = new ClientStore();
  store.attach();
  await settle();
  const onClose = vi.fn<() => void>();
  render(
    createElement(ClientStoreContext, { value: store }, createElement(ChatView, { jid, phone, onClose })),
  );
  await settle();
  return { fake, onClose, store };
}
