import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ANNA, composerTestHost, paper, settle } from './composerTestKit';
import { readDraft } from './drafts';
import type { ErrorNotice } from './notice';
import { TEXT_SEND_FAILED, useComposerSend, type ComposerSendInput } from './useComposerSend';
import { useDraftText } from './useDraftText';

const host = composerTestHost();

interface Setup {
  replyTarget?: string | null;
  onSendFile?: ComposerSendInput['onSendFile'];
}

/** The send hook over a real draft, as the composer wires them. */
function renderSend({ replyTarget = null, onSendFile = () => Promise.resolve() }: Setup = {}) {
  const onClearTargets = vi.fn();
  const errors: (ErrorNotice | null)[] = [];
  const view = renderHook(() => {
    const draft = useDraftText(ANNA, null, undefined);
    const sender = useComposerSend({
      jid: ANNA,
      online: true,
      replyTarget,
      editTarget: null,
      onClearTargets,
      onSendFile,
      draft,
      showError: (notice) => errors.push(notice),
    });
    return { draft, sender };
  });
  const typeText = (text: string) => {
    act(() => {
      view.result.current.draft.change(text);
    });
  };
  const send = () => {
    act(() => {
      view.result.current.sender.send();
    });
  };
  return { view, typeText, send, onClearTargets, errors, now: () => view.result.current };
}

describe('sending from the composer', () => {
  it('empties the field at once and sends in the order of the Enters', async () => {
    const { typeText, send, now } = renderSend();
    typeText('first');
    send();
    expect(now().draft.text).toBe('');
    typeText('second');
    send();
    expect(host().sends()).toHaveLength(1);
    host().pending[0]?.resolve(null);
    await settle();
    expect(
      host()
        .sends()
        .map(([, args]) => (args as { text: string }).text),
    ).toEqual(['first', 'second']);
    expect(readDraft(ANNA)).toBe('');
  });

  it.each([
    ['nothing new typed: the text comes back', null, 'lost words'],
    ['something new typed: it stays', 'newer', 'newer'],
  ])('after a failure with %s', async (_case, typedMeanwhile, shown) => {
    const { typeText, send, now, errors } = renderSend();
    typeText('lost words');
    send();
    if (typedMeanwhile !== null) typeText(typedMeanwhile);
    host().pending[0]?.reject(new Error(''));
    await settle();
    expect(now().draft.text).toBe(shown);
    expect(readDraft(ANNA)).toBe(shown);
    expect(errors.at(-1)).toEqual({ text: TEXT_SEND_FAILED });
  });

  it('holds the composer during a reply: no second send, no staging, targets cleared after', async () => {
    const { typeText, send, now, onClearTargets } = renderSend({ replyTarget: 'm1' });
    typeText('answer');
    send();
    expect(now().sender.busy).toBe(true);
    typeText('more');
    send();
    act(() => {
      now().sender.stage(paper());
    });
    expect(host().sends()).toHaveLength(1);
    expect(now().sender.staged).toBeNull();
    host().pending[0]?.resolve(null);
    await settle();
    expect(now().sender.busy).toBe(false);
    expect(onClearTargets).toHaveBeenCalledTimes(1);
  });

  it('sends a staged file with the text as its caption and keeps the draft until it went', async () => {
    let finish: () => void = () => undefined;
    const onSendFile = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const { typeText, send, now } = renderSend({ onSendFile });
    const file = paper();
    act(() => {
      now().sender.stage(file);
    });
    typeText('the report');
    send();
    expect(onSendFile).toHaveBeenCalledWith(file, 'the report');
    expect(readDraft(ANNA)).toBe('the report');
    act(() => {
      finish();
    });
    await settle();
    expect([now().sender.staged, now().draft.text, readDraft(ANNA)]).toEqual([null, '', '']);
  });

  it('a text that fails after the chat view closed still comes back as the draft', async () => {
    const { typeText, send, view } = renderSend();
    typeText('unsent');
    send();
    view.unmount();
    host().pending[0]?.reject(new Error('offline'));
    await settle();
    expect(readDraft(ANNA)).toBe('unsent');
  });
});
