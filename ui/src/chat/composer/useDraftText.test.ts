import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { MessageRecord } from '../../host/clientTypes';
import { ANNA, MINE } from './composerTestKit';
import { clearAllDrafts, readDraft, writeDraft } from './drafts';
import { useDraftText } from './useDraftText';

afterEach(() => {
  clearAllDrafts();
});

interface EditProps {
  editTarget: string | null;
  editMessage: MessageRecord | undefined;
}

function renderDraft() {
  writeDraft(ANNA, 'half a thought');
  const initialProps: EditProps = { editTarget: null, editMessage: undefined };
  return renderHook(({ editTarget, editMessage }: EditProps) => useDraftText(ANNA, editTarget, editMessage), {
    initialProps,
  });
}

describe('the composer text', () => {
  it('shows the draft, then the edited body while editing, then the draft again', () => {
    const view = renderDraft();
    expect(view.result.current.text).toBe('half a thought');
    view.rerender({ editTarget: MINE.id, editMessage: MINE });
    expect([view.result.current.text, view.result.current.typed.current]).toEqual([MINE.body, MINE.body]);
    act(() => {
      view.result.current.change('See you at 6');
    });
    expect(readDraft(ANNA)).toBe('half a thought');
    view.rerender({ editTarget: null, editMessage: undefined });
    expect(view.result.current.text).toBe('half a thought');
  });

  it('keeps what the field holds as the draft when an edit is left by Cancel', () => {
    const view = renderDraft();
    view.rerender({ editTarget: MINE.id, editMessage: MINE });
    act(() => {
      view.result.current.change('typed during the edit');
    });
    view.result.current.keepAfterEdit();
    expect(readDraft(ANNA)).toBe('typed during the edit');
  });

  it('outside an edit every change is the draft at once', () => {
    const view = renderDraft();
    act(() => {
      view.result.current.change('a whole thought');
    });
    expect([readDraft(ANNA), view.result.current.typed.current]).toEqual([
      'a whole thought',
      'a whole thought',
    ]);
  });
});
