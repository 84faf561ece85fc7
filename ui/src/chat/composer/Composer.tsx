import { Check, Lock, Plus, Send, Smile } from 'lucide-react';
import {
  forwardRef,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type ChangeEvent,
  type ClipboardEvent,
  type KeyboardEvent,
} from 'react';
import { errorText } from '../../app/text';
import type { MessageRecord } from '../../host/clientTypes';
import { SmileyPicker } from '../../smileys/SmileyPicker';
import { clientNoteComposing, clientSendEdit, clientSendMessage, clientSendReply } from '../../host/commands';
import type { ComposerHandle, ComposerProps } from '../contracts';
import { AttachMenu, type AttachKind } from './AttachMenu';
import {
  afterTextSent,
  textAfterFailedSend,
  composerMode,
  enterAction,
  escapeAction,
  placeholderFor,
  sendButtonLook,
  sendPlan,
  type SendPlan,
  type SendSnapshot,
} from './composerRules';
import { clearDraftIf, readDraft, writeDraft } from './drafts';
import type { ErrorNotice } from './notice';
import { RecordingPill } from './RecordingPill';
import { StagedFileChip } from './StagedFileChip';
import { TargetBar } from './TargetBar';
import { useSpelling } from './spelling';
import { useSmileyPicker } from './useSmileyPicker';
import { useVoiceNote } from './useVoiceNote';
import './composer.css';

export const TEXT_SEND_FAILED = 'The message could not be sent';
export const FILE_SEND_FAILED = 'Не удалось отправить файл';

/** What a finished send compares the composer with, read after the await. */
interface Latest extends SendSnapshot {
  staged: File | null;
  onClearTargets: () => void;
}

function textOf(mode: 'edit' | 'other', jid: string, editMessage: MessageRecord | undefined): string {
  return mode === 'edit' ? (editMessage?.body ?? '') : readDraft(jid);
}

function runSend(jid: string, plan: SendPlan, file: File | null, props: ComposerProps): Promise<unknown> {
  switch (plan.kind) {
    case 'edit':
      return clientSendEdit(jid, plan.messageId, plan.text);
    case 'reply':
      return clientSendReply(jid, plan.text, plan.replyTo);
    case 'message':
      return clientSendMessage(jid, plan.text);
    case 'file':
      return file === null ? Promise.resolve() : props.onSendFile(file, plan.caption);
    case 'none':
      return Promise.resolve();
  }
}

const ComposerForConversation = forwardRef<ComposerHandle, ComposerProps>(
  function ComposerForConversation(props, ref) {
    const {
      jid,
      name,
      self,
      online,
      typing,
      replyTarget,
      editTarget,
      replyMessage,
      editMessage,
      onClearTargets,
    } = props;
    const mode = composerMode(replyTarget, editTarget);

    const [text, setText] = useState(() => textOf(editTarget !== null ? 'edit' : 'other', jid, editMessage));
    // The field's text as of the last keystroke: two Enters can come before the page redraws.
    const typed = useRef(text);
    const showText = (next: string) => {
      typed.current = next;
      setText(next);
    };
    // Entering edit mode shows the edited body (the draft waits in the store); leaving brings the draft back.
    const [shownEdit, setShownEdit] = useState(editTarget);
    if (shownEdit !== editTarget) {
      setShownEdit(editTarget);
      showText(textOf(editTarget !== null ? 'edit' : 'other', jid, editMessage));
    }

    const [menuOpen, setMenuOpen] = useState(false);
    const [staged, setStaged] = useState<File | null>(null);
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<ErrorNotice | null>(null);

    const voice = useVoiceNote(jid, setError);

    const field = useRef<HTMLTextAreaElement>(null);
    const spelling = useSpelling();
    const attachButton = useRef<HTMLButtonElement>(null);
    const sendVoiceButton = useRef<HTMLButtonElement>(null);
    const chooser = useRef<HTMLInputElement>(null);
    // Two Enters can arrive before the page redraws: the guard cannot wait for state.
    const sending = useRef(false);
    const queue = useRef<Promise<unknown>>(Promise.resolve());
    const waiting = useRef(0);
    const mounted = useRef(false);
    const warnedComposing = useRef(false);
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

    // The field grows with its lines; its style sheet caps the height, after which it scrolls.
    useLayoutEffect(() => {
      const element = field.current;
      if (!element) return;
      element.style.height = 'auto';
      const borders = element.offsetHeight - element.clientHeight;
      element.style.height = `${String(element.scrollHeight + borders)}px`;
    }, [text]);

    const changeText = (next: string) => {
      showText(next);
      if (editTarget === null) writeDraft(jid, next);
    };

    const noteComposing = () => {
      clientNoteComposing(jid).catch((reason: unknown) => {
        // One line per chat view is enough: every keystroke would repeat it.
        if (warnedComposing.current) return;
        warnedComposing.current = true;
        console.warn(`[chat] typing note not delivered: ${errorText(reason, 'unknown error')}`);
      });
    };

    const stageFile = (file: File) => {
      if (!online || sending.current) return;
      setStaged(file);
      setError(null);
    };

    const focusField = () => {
      const element = field.current;
      if (!element) return;
      element.focus();
      const end = element.value.length;
      element.setSelectionRange(end, end);
    };

    useImperativeHandle(ref, () => ({ focus: focusField, stageFile }));

    const smileys = useSmileyPicker(field, text, (next) => {
      changeText(next);
      noteComposing();
    });

    const facts = {
      replyTarget,
      editTarget,
      online,
      text,
      staged: staged !== null,
      busy,
    };
    const button = sendButtonLook(facts);

    const send = () => {
      // A file, reply or correction holds the composer until it is answered.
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
      setError(null);
      // The field empties at once: what the user types after Enter is the next message, never this one.
      if (plan.kind !== 'file') {
        showText('');
        if (sent.editTarget === null) clearDraftIf(jid, sent.text);
      }
      // One send after the other, in the order of the Enters.
      const run =
        waiting.current === 0
          ? runSend(jid, plan, file, props)
          : queue.current.then(() => runSend(jid, plan, file, props));
      waiting.current += 1;
      queue.current = run.catch(() => undefined).finally(() => (waiting.current -= 1));
      run
        .then(
          () => {
            if (plan.kind === 'file') {
              const draftCleared = clearDraftIf(jid, sent.text);
              if (!mounted.current) return;
              const now = latest.current;
              if (now.staged === file) setStaged(null);
              if (draftCleared && now.editTarget === null && typed.current === sent.text) showText('');
              return;
            }
            if (!mounted.current) return;
            const now = latest.current;
            if (!afterTextSent(sent, now).clearTargets) return;
            // Leaving an edit brings the draft back: what was typed meanwhile becomes it.
            if (sent.editTarget !== null && typed.current !== '') writeDraft(jid, typed.current);
            now.onClearTargets();
          },
          (reason: unknown) => {
            if (plan.kind !== 'file') {
              const back = textAfterFailedSend(sent, { ...latest.current, text: typed.current });
              if (sent.editTarget === null) writeDraft(jid, back);
              if (mounted.current) showText(back);
            }
            if (!mounted.current) return;
            const own = errorText(reason, '');
            if (own !== '') setError({ text: own });
            else if (plan.kind === 'file') setError({ text: FILE_SEND_FAILED, lang: 'ru' });
            else setError({ text: TEXT_SEND_FAILED });
          },
        )
        .finally(() => {
          if (!exclusive) return;
          sending.current = false;
          if (mounted.current) setBusy(false);
        });
    };

    const onChange = (event: ChangeEvent<HTMLTextAreaElement>) => {
      changeText(event.target.value);
      noteComposing();
    };

    const onFieldKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
      const action = enterAction({
        key: event.key,
        shiftKey: event.shiftKey,
        isComposing: event.nativeEvent.isComposing,
        // The only sign of an input method in engines without isComposing.
        // eslint-disable-next-line @typescript-eslint/no-deprecated
        keyCode: event.keyCode,
      });
      if (action !== 'send') return;
      event.preventDefault();
      send();
    };

    const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
      const clipboard = event.clipboardData;
      // Text wins: a copied spreadsheet cell or web page also carries a picture of itself.
      if (clipboard.getData('text/plain') !== '') return;
      const file = clipboard.files[0];
      if (!file) return;
      event.preventDefault();
      stageFile(file);
    };

    const closeMenu = useCallback(() => {
      setMenuOpen(false);
    }, []);

    // A take started from the menu puts the keyboard on Send voice (the menu it came from is gone);
    // when the take ends the keyboard goes back to the field rather than to nowhere.
    const wasRecording = useRef(false);
    useEffect(() => {
      if (voice.recording === wasRecording.current) return;
      wasRecording.current = voice.recording;
      const lost = document.activeElement === null || document.activeElement === document.body;
      if (voice.recording && lost) sendVoiceButton.current?.focus();
      if (!voice.recording && lost) field.current?.focus();
    }, [voice.recording]);

    const chooseVoice = () => {
      setMenuOpen(false);
      voice.toggle();
    };

    const chooseFile = (kind: AttachKind) => {
      setMenuOpen(false);
      const input = chooser.current;
      if (!input) return;
      input.accept = kind === 'image' ? 'image/*' : '';
      input.click();
      field.current?.focus();
    };

    const onChosen = (event: ChangeEvent<HTMLInputElement>) => {
      const file = event.target.files?.[0];
      // Reset, so that choosing the same file again is a change too.
      event.target.value = '';
      if (file) stageFile(file);
    };

    // Escape goes to the innermost open thing; only when nothing here is open does the layout see it.
    const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      const action = escapeAction({ menuOpen, mode, staged: staged !== null && !busy });
      if (action === 'pass') return;
      event.preventDefault();
      event.stopPropagation();
      if (action === 'close-menu') {
        setMenuOpen(false);
        attachButton.current?.focus();
      } else if (action === 'unstage') {
        setStaged(null);
      } else {
        onClearTargets();
      }
    };

    // Cancel on the bar leaves the mode with the text as it stands; after an edit it becomes the draft.
    const cancelTarget = () => {
      if (editTarget !== null) writeDraft(jid, typed.current);
      onClearTargets();
      field.current?.focus();
    };

    const filesEnabled = online && !busy;

    return (
      <div className="composer" onKeyDown={onKeyDown}>
        <div className="composer-notices">
          {typing && !self ? (
            <p className="composer-typing" role="status">
              {name} is typing
              <span className="composer-typing__dots" aria-hidden="true">
                <span />
                <span />
                <span />
              </span>
            </p>
          ) : null}
          {voice.recording ? (
            <RecordingPill
              elapsedMs={voice.elapsedMs}
              online={online}
              sendButton={sendVoiceButton}
              onCancel={voice.cancel}
              onSend={voice.toggle}
            />
          ) : null}
          {error !== null ? (
            <div className="composer-error" role="alert">
              <span className="composer-error__text" lang={error.lang}>
                {error.text}
              </span>
              <button
                type="button"
                className="composer-error__dismiss"
                aria-label="Dismiss"
                title="Dismiss"
                onClick={() => {
                  setError(null);
                }}
              >
                ✕
              </button>
            </div>
          ) : null}
        </div>
        {mode === 'write' ? null : (
          <TargetBar
            mode={mode}
            message={mode === 'edit' ? editMessage : replyMessage}
            onCancel={cancelTarget}
          />
        )}
        {staged !== null ? (
          <StagedFileChip
            file={staged}
            uploading={busy}
            onRemove={() => {
              setStaged(null);
              field.current?.focus();
            }}
          />
        ) : null}
        <div className="composer-card">
          {smileys.open && online ? (
            <SmileyPicker
              anchor={smileys.button}
              onPick={smileys.pick}
              onClose={smileys.close}
              onDismiss={smileys.dismiss}
            />
          ) : null}
          {menuOpen ? (
            <AttachMenu
              filesEnabled={filesEnabled}
              voiceEnabled={online}
              anchor={attachButton}
              onChoose={chooseFile}
              onVoice={chooseVoice}
              onDismiss={closeMenu}
            />
          ) : null}
          <button
            ref={attachButton}
            type="button"
            className="composer-icon-button"
            aria-label="Attach"
            title="Attach"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => {
              setMenuOpen((open) => !open);
            }}
          >
            <Plus size={18} aria-hidden="true" />
          </button>
          <span className="composer-e2e" role="img" aria-label="E2E encrypted" title="E2E encrypted">
            <Lock size={16} aria-hidden="true" />
          </span>
          <textarea
            ref={field}
            className="composer-field"
            name="message"
            rows={1}
            dir="auto"
            aria-label="Message text"
            spellCheck={spelling}
            placeholder={placeholderFor(mode, name, self)}
            value={text}
            disabled={!online}
            onChange={onChange}
            onKeyDown={onFieldKeyDown}
            onPaste={onPaste}
          />
          <button
            ref={smileys.button}
            type="button"
            className="composer-icon-button"
            aria-label="Smileys"
            title="Smileys"
            aria-haspopup="dialog"
            aria-expanded={smileys.open && online}
            disabled={!online}
            onClick={smileys.toggle}
          >
            <Smile size={18} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="composer-send"
            aria-label={button.label}
            title={button.title}
            disabled={button.disabled}
            // A click keeps the caret in the field, so typing can go straight on.
            onMouseDown={(event) => {
              event.preventDefault();
            }}
            onClick={send}
          >
            {mode === 'edit' ? <Check size={18} aria-hidden="true" /> : <Send size={18} aria-hidden="true" />}
          </button>
          <input
            ref={chooser}
            className="composer-chooser"
            type="file"
            tabIndex={-1}
            hidden
            onChange={onChosen}
          />
        </div>
      </div>
    );
  },
);

/**
 * The bottom strip of the chat view: the text field with its buttons, the pending reply or edit, a staged
 * file and the notices. Each conversation gets its own instance, so nothing of one leaks into another.
 */
export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(props, ref) {
  return <ComposerForConversation key={props.jid} ref={ref} {...props} />;
});
