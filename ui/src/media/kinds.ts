import type { MessageRecord } from '../host/clientTypes';

export type Shown = 'voice' | 'image' | 'file';

/** How a message's media is drawn: inline only for a known kind whose type fits it and is not active. */
export function shownAs(message: Pick<MessageRecord, 'mediaKind' | 'mediaMime' | 'mediaActive'>): Shown {
  if (message.mediaActive === true) return 'file';
  const kind: unknown = message.mediaKind ?? 'voice';
  const mime = (message.mediaMime ?? '').trim().toLowerCase();
  if (kind === 'image') return mime === '' || mime.startsWith('image/') ? 'image' : 'file';
  if (kind === 'voice')
    return mime === '' || mime.startsWith('audio/') || mime.startsWith('video/') ? 'voice' : 'file';
  return 'file';
}
