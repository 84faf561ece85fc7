import { useCallback, useState, type MouseEvent } from 'react';
import type { MessageRecord } from '../../host/clientTypes';
import { copyText, messageMenuActions, type MessageMenuAction } from './messageMenuActions';
import { isDeleted } from './text';

export interface OpenMenu {
  message: MessageRecord;
  x: number;
  y: number;
  actions: MessageMenuAction[];
  link: string | null;
}

export interface MessageMenuInput {
  jid: string;
  ownJid: string;
  byId: ReadonlyMap<string, MessageRecord>;
  onReply: (id: string) => void;
  onEdit: (id: string) => void;
  onRequestRetract: (id: string) => void;
}

/** A right-click on a message opens its own menu (nothing else of the page has one); a choice acts on it. */
export function useMessageMenu({ jid, ownJid, byId, onReply, onEdit, onRequestRetract }: MessageMenuInput) {
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const close = useCallback(() => {
    setMenu(null);
  }, []);

  const onContextMenu = (event: MouseEvent<HTMLElement>) => {
    const target = event.target instanceof Element ? event.target : null;
    const id = target?.closest('[data-message-id]')?.getAttribute('data-message-id') ?? null;
    const message = id === null ? undefined : byId.get(id);
    if (!message || isDeleted(message)) return;
    event.preventDefault();
    const link = target?.closest('a[href]')?.getAttribute('href') ?? null;
    const own = message.from === ownJid && message.to === jid;
    setMenu({
      message,
      x: event.clientX,
      y: event.clientY,
      actions: messageMenuActions(message, own, link),
      link,
    });
  };

  const choose = (action: MessageMenuAction) => {
    const open = menu;
    setMenu(null);
    if (!open) return;
    const id = open.message.id;
    if (action === 'copy') void copyText(open.message.body);
    else if (action === 'copy-link' && open.link !== null) void copyText(open.link);
    else if (action === 'reply') onReply(id);
    else if (action === 'edit') onEdit(id);
    else if (action === 'delete') onRequestRetract(id);
  };

  return { menu, close, onContextMenu, choose };
}
