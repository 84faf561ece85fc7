import { Download, X } from 'lucide-react';
import { useId, useLayoutEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { Modal } from '../common/Modal';
import { saveStatusText, useSaveMedia } from './useSaveMedia';

export interface ImageViewerProps {
  jid: string;
  messageId: string;
  url: string;
  alt: string;
  /** The name shown over the picture and suggested when saving. */
  name: string;
  saveAs: string;
  /** Size text, or null. */
  detail: string | null;
  onClose: () => void;
}

const VIEWER_LABEL = 'Image viewer';

/**
 * The whole picture, fitted to the window, over the dimmed page. It lives on the page's body: a row's
 * transform would otherwise hold it inside the row.
 */
export function ImageViewer({ jid, messageId, url, alt, name, saveAs, detail, onClose }: ImageViewerProps) {
  const titleId = useId();
  const [state, save] = useSaveMedia(jid, messageId, saveAs);
  const status = saveStatusText(state);
  const saving = state.phase === 'saving';

  // The modal names itself by a heading; the dialog carries the same name as a label for lookups by it.
  const heading = useRef<HTMLHeadingElement>(null);
  useLayoutEffect(() => {
    heading.current?.closest('[role="dialog"]')?.setAttribute('aria-label', VIEWER_LABEL);
  }, []);

  return createPortal(
    <Modal labelledBy={titleId} onClose={onClose} className="image-viewer">
      <h2 id={titleId} ref={heading} className="media-hidden">
        {VIEWER_LABEL}
      </h2>
      <div className="image-viewer__bar">
        <div className="image-viewer__title">
          <span className="image-viewer__name">{name}</span>
          {detail !== null ? <span className="image-viewer__detail">{detail}</span> : null}
        </div>
        <span
          className={state.phase === 'failed' ? 'media-status media-status--error' : 'media-status'}
          role="status"
        >
          {status}
        </span>
        <button
          type="button"
          className="button image-viewer__save"
          disabled={saving}
          aria-busy={saving}
          onClick={save}
        >
          <Download size={16} aria-hidden="true" />
          Save…
        </button>
        <button
          type="button"
          className="icon-button image-viewer__close"
          aria-label="Close"
          title="Close"
          data-autofocus
          onClick={onClose}
        >
          <X size={18} aria-hidden="true" />
        </button>
      </div>
      <div className="image-viewer__stage">
        <img data-testid="viewer-image" className="image-viewer__image" src={url} alt={alt} />
      </div>
    </Modal>,
    document.body,
  );
}
