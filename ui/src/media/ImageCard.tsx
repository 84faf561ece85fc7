import { ImageOff, LoaderCircle } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useFocusComposer } from '../chat/composerFocus';
import { FileCard } from './FileCard';
import { ImageViewer } from './ImageViewer';
import { mediaState, type MediaFields } from './mediaStore';
import { useDecoded } from './useDecoded';

export interface ImageCardProps {
  jid: string;
  messageId: string;
  alt: string;
  media: MediaFields;
  /** The name shown (cleaned), or "file". */
  name: string;
  saveAs: string;
}

function isImageType(mime: string): boolean {
  return mime.toLowerCase().startsWith('image/');
}

/** A picture in the list: the whole of it, at most 320 wide; a click opens it in the viewer. */
export function ImageCard({ jid, messageId, alt, media: fields, name, saveAs }: ImageCardProps) {
  const media = mediaState(fields);
  // The picture that failed or loaded, by URL: a new URL starts afresh.
  const [shown, setShown] = useState<{ url: string; outcome: 'loaded' | 'broken' } | null>(null);
  const [viewing, setViewing] = useState(false);
  // Closed, the viewer hands the keyboard to the composer, after the dialog has put it back on the picture.
  const focusComposer = useFocusComposer();
  const viewerClosed = useRef(false);
  useEffect(() => {
    if (viewing || !viewerClosed.current) return;
    viewerClosed.current = false;
    focusComposer();
  }, [viewing, focusComposer]);
  const showable = media.phase === 'ready' && !media.active && isImageType(media.mime);
  const decoding = useDecoded(showable ? media.url : undefined);

  if (media.phase === 'ready' && (media.active || media.url === undefined || !isImageType(media.mime))) {
    return (
      <FileCard
        jid={jid}
        messageId={messageId}
        name={name}
        saveAs={saveAs}
        mime={media.mime}
        size={fields.mediaSize}
      />
    );
  }

  const url = media.phase === 'ready' ? media.url : undefined;
  const outcome = url !== undefined && shown?.url === url ? shown.outcome : null;
  const failed = media.phase === 'failed' || outcome === 'broken' || decoding === 'broken';

  if (failed) {
    return (
      <div className="media-image media-image--failed" data-loaded="false">
        <ImageOff size={22} aria-hidden="true" />
        <span className="media-image__failure">Could not load image</span>
        {media.phase === 'failed' ? <span className="media-image__reason">{media.reason}</span> : null}
      </div>
    );
  }

  const loaded = outcome === 'loaded';
  return (
    <div
      className={loaded ? 'media-image' : 'media-image media-image--loading'}
      data-loaded={loaded ? 'true' : 'false'}
    >
      {url !== undefined && decoding === 'decoded' ? (
        <button
          type="button"
          className="media-image__open"
          title="Open image"
          onClick={() => {
            setViewing(true);
          }}
        >
          <img
            data-testid="media-image"
            className="media-image__picture"
            src={url}
            alt={alt}
            decoding="async"
            onLoad={() => {
              setShown({ url, outcome: 'loaded' });
            }}
            onError={() => {
              setShown({ url, outcome: 'broken' });
            }}
          />
        </button>
      ) : null}
      {loaded ? null : (
        <span className="media-image__spinner spinner" role="status" aria-label="Loading">
          <LoaderCircle size={22} aria-hidden="true" />
        </span>
      )}
      {viewing && url !== undefined ? (
        <ImageViewer
          jid={jid}
          messageId={messageId}
          url={url}
          alt={alt}
          name={name}
          saveAs={saveAs}
          detail={media.mime}
          onClose={() => {
            viewerClosed.current = true;
            setViewing(false);
          }}
        />
      ) : null}
    </div>
  );
}
