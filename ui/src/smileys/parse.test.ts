import { describe, expect, it } from 'vitest';
import { parseSmileys, type SmileyRun } from './parse';

const text = (value: string): SmileyRun => ({ kind: 'text', text: value });
const smiley = (name: string): SmileyRun => ({ kind: 'smiley', name });

describe('parseSmileys', () => {
  it.each<[string, string, SmileyRun[]]>([
    ['a word, a blank and a code', 'hello :smile:', [text('hello '), smiley('smile')]],
    ['a code alone', ':wink:', [smiley('wink')]],
    [
      'every known name',
      ':laugh: :heart: :cool: :smile-static:',
      [
        smiley('laugh'),
        text(' '),
        smiley('heart'),
        text(' '),
        smiley('cool'),
        text(' '),
        smiley('smile-static'),
      ],
    ],
    ['an unknown name stays as typed', 'so :grin: much', [text('so :grin: much')]],
    ['an unknown code uses up the colon before "smile:"', ':nope:smile:', [text(':nope:smile:')]],
    ['names are case-sensitive', ':Smile: :SMILE:', [text(':Smile: :SMILE:')]],
    ['no name between the colons', 'a :: b', [text('a :: b')]],
    ['a blank inside is no code', ': smile:', [text(': smile:')]],
    ['two codes back to back', ':smile::wink:', [smiley('smile'), smiley('wink')]],
    [
      'brackets and punctuation around',
      '(:smile:), :wink:!',
      [text('('), smiley('smile'), text('), '), smiley('wink'), text('!')],
    ],
    ['glued to a word before', 'abc:smile:', [text('abc:smile:')]],
    ['glued to a word after', ':smile:abc', [text(':smile:abc')]],
    ['glued to a digit', '12:smile: :smile:3', [text('12:smile: :smile:3')]],
    ['glued to a non-Latin letter', 'привет:smile:', [text('привет:smile:')]],
    ['an emoji next to it is no word', '🎉:smile:🎉', [text('🎉'), smiley('smile'), text('🎉')]],
    ['a word-glued code does not hide the next one', 'x:smile: :wink:', [text('x:smile: '), smiley('wink')]],
    ['a line break around', 'one\n:heart:\ntwo', [text('one\n'), smiley('heart'), text('\ntwo')]],
    ['nothing', '', []],
  ])('%s', (_case, input, runs) => {
    expect(parseSmileys(input)).toEqual(runs);
  });
});
