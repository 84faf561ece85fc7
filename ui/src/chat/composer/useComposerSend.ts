import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { errorText } from '../../app/text';
import { clientSendEdit, clientSendMessage, clientSendReply } from '../../host/commands';
import {
  afterTextSent,
  sendButtonLook,
  sendPlan,
  textAfterFailedSend,
  type SendButtonLook,
  type SendPlan,
  type SendSnapshot,
} from './composerRules';
import type { DraftText } from './useDraftText';
import { clearDraftIf, writeDraft } from './drafts';
import type { ErrorNotice } from './notice';

export const TEXT_SEND_FAILED = 'The message could not be sent';
export const FILE_SEND_FAILED = 'Не удалось отправить файл';

export interface ComposerSendInput {
  jid: string;
  online: boolean;
  replyTarget: string | null;
  editTarget: string | null;
  onClearTargets: () => void;
  onSendFile: (file: File, caption: string | null) => Promise<void>;
  draft: DraftText;
  showError: (notice: ErrorNotice | null) => void;
}

export interface ComposerSend {
  /** Enter or the send button. */
  send: () => void;
  /** A file, reply or correction is on its way: the composer is held until it is answered. */
  busy: boolean;
  /** The file waiting above the card. */
  staged: File | null;
  /** Stages a pasted, dropped or chosen file (not while offline or while a send holds the composer). */
  stage: (file: File) => void;
  unstage: () => void;
  button: SendButtonLook;
}

/** What a finished send compares the composer with, read after the await. */
interface Latest extends SendSnapshot {
  staged: File | null;
  onClearTargets: () => void;
}

function runSend(jid: string, plan: SendPlan, file: File | null, input: ComposerSendInput): Promise<unknown> {
  switch (plan.kind) {
    case 'edit':
      return clientSendEdit(jid, plan.messageId, plan.text);
    case 'reply':
      return clientSendReply(jid, plan.text, plan.replyTo);
    case 'message':
      return clientSendMessage(jid, plan.text);
    case 'file':
      return file === null ? Promise.resolve() : input.onSendFile(file, plan.caption);
    case 'none':
      return Promise.resolve();
  }
}

/**
 * Sending from the composer. The field empties at once, so what the user types after Enter is the next
 * message; sends go one after the other in the order of the Enters; a failed text comes back unless
 * something new was typed; a reply, correction or file holds the composer until it is answered.
 */
export function useComposerSend(input: ComposerSendInput): ComposerSend {
  const { jid, online, replyTarget, editTarget, onClearTargets, draft, showError } = input;
  const { text, typed, show } = draft;
  const [staged, setStaged] = useState<File | null>(null);
  const [busy, setBusy] = useState(false);
  // Two Enters can arrive before the page redraws: the guard cannot wait for state.
  const sending = useRef(false);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const waiting = useRef(0);
  const mounted = useRef(false);
  const latest = useRef<Latest>({ text, replyTarget, editTarget, staged, onClearTargets });

  useLayoutEffect(() => {
    latest.current = { text, replyTarget, editTarget, staged, onClearTargets };
  });

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const facts = { replyTarget, editTarget, online, text, staged: staged !== null, busy };

  const stage = (file: File) => {
    if (!online || sending.current) return;
    setStaged(file);
    showError(null);
  };

  const settled = (plan: SendPlan, sent: SendSnapshot, file: File | null) => {
    if (plan.kind === 'file') {
      const draftCleared = clearDraftIf(jid, sent.text);
      if (!mounted.current) return;
      const now = latest.current;
      if (now.staged === file) setStaged(null);
      if (draftCleared && now.editTarget === null && typed.current === sent.text) show('');
      return;
    }
    if (!mounted.current) return;
    const now = latest.current;
    if (!afterTextSent(sent, now).clearTargets) return;
    // Leaving an edit brings the draft back: what was typed meanwhile becomes it.
    if (sent.editTarget !== null && typed.current !== '') writeDraft(jid, typed.current);
    now.onClearTargets();
  };

  const failed = (plan: SendPlan, sent: SendSnapshot, reason: unknown) => {
    if (plan.kind !== 'file') {
      const back = textAfterFailedSend(sent, { ...latest.current, text: typed.current });
      if (sent.editTarget === null) writeDraft(jid, back);
      if (mounted.current) show(back);
    }
    if (!mounted.current) return;
    const own = errorText(reason, '');
    if (own !== '') showError({ text: own });
    else if (plan.kind === 'file') showError({ text: FILE_SEND_FAILED, lang: 'ru' });
    else showError({ text: TEXT_SEND_FAILED });
  };

  const send = () => {
    if (sending.current) return;
    const sent: SendSnapshot = { text: typed.current, replyTarget, editTarget };
    const plan = sendPlan({ ...facts, text: sent.text });
    if (plan.kind === 'none') return;
    const file = staged;
    const exclusive = plan.kind !== 'message';
    if (exclusive) {
      sending.current = true;
      setBusy(true);
    }
    showError(null);
    if (plan.kind !== 'file') {
      show('');
      if (sent.editTarget === null) clearDraftIf(jid, sent.text);
    }
    const run =
      waiting.current === 0
        ? runSend(jid, plan, file, input)
        : queue.current.then(() => runSend(jid, plan, file, input));
    waiting.current += 1;
    queue.current = run.catch(() => undefined).finally(() => (waiting.current -= 1));
    run
      .then(
        () => {
          settled(plan, sent, file);
        },
        (reason: unknown) => {
          failed(plan, sent, reason);
        },
      )
      .finally(() => {
        if (!exclusive) return;
        sending.current = false;
        if (mounted.current) setBusy(false);
      });
  };

  const unstage = () => {
    setStaged(null);
  };

  return { send, busy, staged, stage, unstage, button: sendButtonLook(facts) };
}
