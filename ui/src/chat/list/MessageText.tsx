import { useMemo, useState } from 'react';
import { SmileyText } from '../../smileys/SmileyText';
import { findLinks, foldedPieces } from './text';

/**
 * A message body as React text: http(s) and mailto links clickable, smiley codes drawn as smileys.
 * A link's own text is never searched for codes, so an address with colons stays whole. A long body
 * shows its beginning and unfolds on "Show more".
 */
export function MessageText({ text }: { text: string }) {
  const [folds, setFolds] = useState(1);
  const all = useMemo(() => findLinks(text), [text]);
  const { pieces, folded } = foldedPieces(all, folds);
  return (
    <>
      {pieces.map((piece, index) =>
        piece.kind === 'link' ? (
          <a key={index} href={piece.href} target="_blank" rel="noopener noreferrer">
            {piece.text}
          </a>
        ) : (
          <SmileyText key={index} text={piece.text} />
        ),
      )}
      {folded && (
        <>
          {'…'}
          <button
            type="button"
            className="message__more"
            onClick={() => {
              setFolds((shown) => shown + 1);
            }}
          >
            Show more
          </button>
        </>
      )}
    </>
  );
}
