import { SmileyText } from '../../smileys/SmileyText';
import { findLinks } from './text';

/**
 * A message body as React text: http(s) and mailto links clickable, smiley codes drawn as smileys.
 * A link's own text is never searched for codes, so an address with colons stays whole.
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
          <SmileyText key={index} text={piece.text} />
        ),
      )}
    </>
  );
}
