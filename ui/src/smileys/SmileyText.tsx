import { parseSmileys } from './parse';
import { InlineSmiley } from './Smiley';
import { smileyNamed } from './sprites';

/** Plain text with its smiley codes drawn as smileys; everything else stays React text. */
export function SmileyText({ text }: { text: string }) {
  return (
    <>
      {parseSmileys(text).map((run, index) => {
        if (run.kind === 'text') return run.text;
        const smiley = smileyNamed(run.name);
        return smiley ? <InlineSmiley key={index} smiley={smiley} /> : null;
      })}
    </>
  );
}
