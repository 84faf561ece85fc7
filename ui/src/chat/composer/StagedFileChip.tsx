import { FileText, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { displayFileName, formatFileSize, isImageFile } from './attachment';

/** Thumbnail edge in pixels; width and height are reserved so the strip does not jump when it decodes. */
const THUMBNAIL = 40;

/** An image's own bytes as its thumbnail; the object URL lives exactly as long as the thumbnail. */
function Thumbnail({ file }: { file: File }) {
  const image = useRef<HTMLImageElement>(null);
  useEffect(() => {
    const url = URL.createObjectURL(file);
    // Decoded off the main thread first: painting a large picture undecoded holds the page up.
    const decoder = new Image();
    let current = true;
    const show = () => {
      if (current && image.current) image.current.src = url;
    };
    if (typeof decoder.decode === 'function') {
      decoder.src = url;
      decoder.decode().then(show, show);
    } else {
      show();
    }
    return () => {
      current = false;
      decoder.src = '';
      URL.revokeObjectURL(url);
    };
  }, [file]);
  return (
    <img
      ref={image}
      className="composer-staged__thumb"
      alt=""
      width={THUMBNAIL}
      height={THUMBNAIL}
      decoding="async"
    />
  );
}

export interface StagedFileChipProps {
  file: File;
  /** The file is on its way: it cannot be taken back now. */
  uploading: boolean;
  onRemove: () => void;
}

/** The file waiting to be sent, above the card. */
export function StagedFileChip({ file, uploading, onRemove }: StagedFileChipProps) {
  const name = displayFileName(file.name);
  return (
    <div className="composer-staged" role="group" aria-label="Attachment" aria-busy={uploading}>
      {isImageFile(file) ? (
        <Thumbnail file={file} />
      ) : (
        <span className="composer-staged__icon" aria-hidden="true">
          <FileText size={20} />
        </span>
      )}
      <span className="composer-staged__text">
        <bdi className="composer-staged__name" title={name}>
          {name}
        </bdi>
        <span className="composer-staged__size">{uploading ? 'Sending…' : formatFileSize(file.size)}</span>
      </span>
      <button
        type="button"
        className="composer-icon-button"
        aria-label="Remove attachment"
        title="Remove attachment"
        disabled={uploading}
        onClick={onRemove}
      >
        <X size={16} aria-hidden="true" />
      </button>
    </div>
  );
}
