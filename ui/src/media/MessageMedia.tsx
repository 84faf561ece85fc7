import type { MessageRecord } from '../host/clientTypes';
import { safeFileName } from '../chat/list/text';
import { FileCard } from './FileCard';
import { saveName } from './format';
import { ImageCard } from './ImageCard';
import { shownAs } from './kinds';
import { VoicePlayer } from './VoicePlayer';
import './media.css';

export interface MessageMediaProps {
  /** The conversation's bare JID: media are asked for by conversation and message id. */
  jid: string;
  message: MessageRecord;
}

/** A media message's body: the voice player, the picture, or a file to save. */
export function MessageMedia({ jid, message }: MessageMediaProps) {
  const kind = message.mediaKind ?? 'voice';
  const cleaned = message.mediaName === undefined ? '' : safeFileName(message.mediaName).trim();
  const name = cleaned === '' ? 'file' : cleaned;
  const saveAs = saveName(cleaned, kind, message.mediaMime);
  switch (shownAs(message)) {
    case 'voice':
      return (
        <VoicePlayer
          jid={jid}
          messageId={message.id}
          duration={message.mediaDuration}
          media={message}
          name={name}
          saveAs={saveAs}
        />
      );
    case 'image': {
      // Pictures travel without a file name; the viewer's title falls back to the caption.
      const caption = message.body.trim();
      const title = cleaned !== '' ? cleaned : caption !== '' && caption !== '[photo]' ? caption : 'Picture';
      return (
        <ImageCard
          jid={jid}
          messageId={message.id}
          alt={caption !== '' ? message.body : name}
          media={message}
          name={title}
          saveAs={saveAs}
        />
      );
    }
    default:
      return (
        <FileCard
          jid={jid}
          messageId={message.id}
          name={name}
          saveAs={saveAs}
          mime={message.mediaMime}
          size={message.mediaSize}
        />
      );
  }
}
