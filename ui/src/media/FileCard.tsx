import { Download, FileText } from 'lucide-react';
import { sizeLine } from './format';
import { saveStatusText, useSaveMedia } from './useSaveMedia';

export interface FileCardProps {
  jid: string;
  messageId: string;
  /** The name shown (already cleaned), or "file". */
  name: string;
  /** The name suggested in the Save dialog. */
  saveAs: string;
  mime: string | undefined;
  /** Bytes, when known (media carried inside the message). */
  size?: number | undefined;
}

/** A file to save: one button that opens the desktop's Save dialog; nothing opens in the page. */
export function FileCard({ jid, messageId, name, saveAs, mime, size }: FileCardProps) {
  const [state, save] = useSaveMedia(jid, messageId, saveAs);
  const status = saveStatusText(state);
  const saving = state.phase === 'saving';
  return (
    <div className="media-file">
      <button
        type="button"
        className="media-file__button"
        aria-label={`Download ${name}`}
        title={`Download ${name}`}
        disabled={saving}
        aria-busy={saving}
        onClick={save}
      >
        <span className="media-file__icon" role="img" aria-label="File">
          <FileText size={22} aria-hidden="true" />
        </span>
        <span className="media-file__text">
          <span className="media-file__name">{name}</span>
          <span className="media-file__meta">{sizeLine(size, mime)}</span>
        </span>
        <span className="media-file__download" role="img" aria-label="Download">
          <Download size={18} aria-hidden="true" />
        </span>
      </button>
      <span
        className={state.phase === 'failed' ? 'media-status media-status--error' : 'media-status'}
        role="status"
      >
        {status}
      </span>
    </div>
  );
}
