import { afterEach, describe, expect, it } from 'vitest';
import { clearAllDrafts, clearDraftIf, readDraft, writeDraft } from './drafts';

describe('drafts', () => {
  afterEach(() => {
    clearAllDrafts();
  });

  it('keep one text per conversation', () => {
    writeDraft('anna@x', 'for anna');
    writeDraft('boris@x', 'for boris');
    expect([readDraft('anna@x'), readDraft('boris@x'), readDraft('carol@x')]).toEqual([
      'for anna',
      'for boris',
      '',
    ]);
  });

  it.each([
    ['still the sent text', 'hi', true, ''],
    ['typed on since', 'hi there', false, 'hi there'],
  ])('after a send, a draft %s is cleared: %s', (_case, current, cleared, left) => {
    writeDraft('anna@x', current);
    expect(clearDraftIf('anna@x', 'hi')).toBe(cleared);
    expect(readDraft('anna@x')).toBe(left);
  });
});
