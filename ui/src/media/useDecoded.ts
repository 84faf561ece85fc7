import { useEffect, useState } from 'react';

export type Decoding = 'pending' | 'decoded' | 'broken';

// Without decode() (older engines, the test DOM) the <img> decodes as it always did.
function canDecode(): boolean {
  return typeof HTMLImageElement !== 'undefined' && typeof HTMLImageElement.prototype.decode === 'function';
}

/**
 * Decodes a picture before it is drawn. This WebKit decodes an <img> that is painted for the first time
 * on the main thread (a 5 MB photograph holds the page for a fifth of a second), while
 * HTMLImageElement.decode() works off it, and an <img> of the same URL then paints from those frames.
 * The decoding image is kept while the picture shows, so its frames stay cached.
 */
export function useDecoded(url: string | undefined): Decoding {
  const [state, setState] = useState<{ url: string; decoding: Decoding } | null>(null);
  useEffect(() => {
    if (url === undefined || !canDecode()) return;
    const image = new Image();
    let current = true;
    image.src = url;
    image.decode().then(
      () => {
        if (current) setState({ url, decoding: 'decoded' });
      },
      () => {
        if (current) setState({ url, decoding: 'broken' });
      },
    );
    return () => {
      current = false;
      image.src = '';
    };
  }, [url]);
  if (url === undefined) return 'pending';
  if (!canDecode()) return 'decoded';
  if (state === null || state.url !== url) return 'pending';
  return state.decoding;
}
