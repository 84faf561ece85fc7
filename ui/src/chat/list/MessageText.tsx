import { findLinks } from './text';

/**
 * A message body as React text, with its http(s) and mailto links clickable. The one place that draws
 * a body, so another renderer (smileys) can take its place.
 */
export function MessageText({ text }: { text: string }) {
  return (
    <>
      {findLinks(text).map((piece, index) =>
        piece.kind === 'link' ? (
          <a key={index} href={piece.href} target="_blank" rel="noopener noreferrer">
            {piece.text}
          </a>
        ) : (
          piece.text
        ),
      )}
    </>
  );
}
