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

/**
 * The text a media message carries beside its media, or null when it is only the placeholder that
 * stands in for the media where media cannot be shown ("[photo]", "[file] name", "[voice message]").
 */
export function captionOf(message: Pick<MessageRecord, 'body' | 'mediaKind' | 'mediaName'>): string | null {
  const body = message.body.trim();
  if (body === '') return null;
  const kind = message.mediaKind ?? 'voice';
  if (kind === 'voice' && body === '[voice message]') return null;
  if (kind === 'image' && body === '[photo]') return null;
  if (kind === 'file' && (body === '[file]' || body === `[file] ${message.mediaName ?? ''}`.trim()))
    return null;
  return message.body;
}
