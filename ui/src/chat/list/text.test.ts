import { describe, expect, it } from 'vitest';
import { findLinks, LONGEST_LINK, safeFileName } from './text';

function links(text: string): string[] {
  return findLinks(text).flatMap((piece) => (piece.kind === 'link' ? [piece.href] : []));
}

describe('links in message text', () => {
  it.each([
    ['http', 'see http://example.org/a', ['http://example.org/a']],
    ['https with a query', 'https://example.org/p?q=1&r=2#top', ['https://example.org/p?q=1&r=2#top']],
    ['mailto', 'write to mailto:bob@example.org please', ['mailto:bob@example.org']],
    ['upper-case scheme', 'HTTPS://EXAMPLE.ORG', ['HTTPS://EXAMPLE.ORG']],
    ['two links', 'http://a.example and https://b.example', ['http://a.example', 'https://b.example']],
    ['javascript', 'javascript:alert(1)', []],
    ['data', 'data:text/html,<b>x</b>', []],
    ['file', 'file:///etc/passwd', []],
    ['ftp', 'ftp://example.org/file', []],
    ['tel', 'tel:+123456', []],
    ['a scheme with nothing after it', 'https:// and mailto:', []],
    ['a scheme glued to a word', 'xhttps://example.org', []],
  ])('%s', (_case, text, expected) => {
    expect(links(text)).toEqual(expected);
  });

  it.each([
    ['a full stop', 'Look at https://example.org.', 'https://example.org'],
    ['a comma', 'https://example.org/a, then', 'https://example.org/a'],
    ['several marks', 'really https://example.org/x?!', 'https://example.org/x'],
    ['a closing bracket', '(see https://example.org/page)', 'https://example.org/page'],
    ['a bracket and a stop', '(https://example.org/page).', 'https://example.org/page'],
    ['quotes', '"https://example.org/q"', 'https://example.org/q'],
    ['guillemets and an ellipsis', '«https://example.org/q»…', 'https://example.org/q'],
    ['a square bracket', '[https://example.org/a]', 'https://example.org/a'],
    ['a brace', '{https://example.org/a}', 'https://example.org/a'],
    ['nested brackets', '((https://example.org/a_(b)))', 'https://example.org/a_(b)'],
    ['a bracket behind a stop', 'https://example.org/a.)', 'https://example.org/a'],
    ['a stop behind a bracket behind a stop', '(x https://example.org/a.).', 'https://example.org/a'],
    ['mixed brackets', '{[https://example.org/a(b)]}', 'https://example.org/a(b)'],
    ['a bracket opened in the path', 'https://example.org/a(b', 'https://example.org/a(b'],
  ])('leaves out trailing %s', (_case, text, expected) => {
    expect(links(text)).toEqual([expected]);
  });

  it('keeps brackets that belong to the link', () => {
    expect(links('https://en.example.org/wiki/Set_(mathematics)')).toEqual([
      'https://en.example.org/wiki/Set_(mathematics)',
    ]);
  });

  it('finds the link in a body of a quarter million closing brackets, and keeps the rest as text', () => {
    const text = 'https://x' + ')'.repeat(250_000);
    const pieces = findLinks(text);
    expect(pieces).toEqual([
      { kind: 'link', text: 'https://x', href: 'https://x' },
      { kind: 'text', text: ')'.repeat(250_000) },
    ]);
  });

  it('leaves a link longer than the longest one shown as text', () => {
    const longest = 'https://example.org/' + 'a'.repeat(LONGEST_LINK - 20);
    expect(links(`${longest} and ${longest}b`)).toEqual([longest]);
  });

  it('keeps every character of the text in order', () => {
    const text = 'a https://example.org/x. b mailto:c@d.example, e';
    expect(
      findLinks(text)
        .map((piece) => piece.text)
        .join(''),
    ).toBe(text);
  });
});

describe('file names shown', () => {
  it.each([
    ['a plain name', 'holiday photo.jpg', 'holiday photo.jpg'],
    ['a right-to-left override', 'invoice\u202Egpj.exe', 'invoicegpj.exe'],
    ['isolates and marks', '\u2066a\u2069\u200Eb\u200F\u061Cc\u202Ad\u202C', 'abcd'],
    ['control characters', 'a\u0000b\nc\td\u007Fe\u0085', 'abcde'],
    ['letters of other scripts', 'отчёт_שלום.pdf', 'отчёт_שלום.pdf'],
  ])('%s', (_case, name, expected) => {
    expect(safeFileName(name)).toBe(expected);
  });
});
