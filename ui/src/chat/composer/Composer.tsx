import { Check, Lock, Plus, Send, Smile } from 'lucide-react';
import {
  forwardRef,
  useImperativeHandle,
  useRef,
  useState,
  type ChangeEvent,
  type KeyboardEvent,
} from 'react';
import { SmileyPicker } from '../../smileys/SmileyPicker';
import type { ComposerHandle, ComposerProps } from '../contracts';
import { AttachMenu } from './AttachMenu';
import { composerMode, enterAction, placeholderFor } from './composerRules';
import type { ErrorNotice } from './notice';
import { RecordingPill } from './RecordingPill';
import { StagedFileChip } from './StagedFileChip';
import { TargetBar } from './TargetBar';
import { useSpelling } from './spelling';
import { useAttachMenu } from './useAttachMenu';
import { useComposerEscape } from './useComposerEscape';
import { useComposerSend } from './useComposerSend';
import { useDraftText } from './useDraftText';
import { useFilePicking } from './useFilePicking';
import { useGrowingField } from './useGrowingField';
import { useRecordingFocus } from './useRecordingFocus';
import { useSmileyPicker } from './useSmileyPicker';
import { useTypingNote } from './useTypingNote';
import { useVoiceNote } from './useVoiceNote';
import './composer.css';

export { FILE_SEND_FAILED, TEXT_SEND_FAILED } from './useComposerSend';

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
    const [error, setError] = useState<ErrorNotice | null>(null);
    const sendVoiceButton = useRef<HTMLButtonElement>(null);
    const spelling = useSpelling();

    const draft = useDraftText(jid, editTarget, editMessage);
    const { text } = draft;
    const field = useGrowingField(text);
    const noteComposing = useTypingNote(jid);
    const sender = useComposerSend({ ...props, draft, showError: setError });
    const { busy, staged, button } = sender;
    const voice = useVoiceNote(jid, setError);
    useRecordingFocus(voice.recording, sendVoiceButton, field);
    const files = useFilePicking(sender.stage, field);
    const menu = useAttachMenu(voice.toggle, files.choose);
    const smileys = useSmileyPicker(field, text, (next) => {
      draft.change(next);
      noteComposing();
    });
    const onKeyDown = useComposerEscape({
      menuOpen: menu.open,
      closeMenu: menu.close,
      mode,
      removableFile: staged !== null && !busy,
      unstage: sender.unstage,
      onClearTargets,
    });

    useImperativeHandle(ref, () => ({
      focus: () => {
        const element = field.current;
        if (!element) return;
        element.focus();
        const end = element.value.length;
        element.setSelectionRange(end, end);
      },
      stageFile: sender.stage,
    }));

    const onChange = (event: ChangeEvent<HTMLTextAreaElement>) => {
      draft.change(event.target.value);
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
      sender.send();
    };

    // Cancel on the bar leaves the mode with the text as it stands; after an edit it becomes the draft.
    const cancelTarget = () => {
      draft.keepAfterEdit();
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
              sender.unstage();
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
          {menu.open ? (
            <AttachMenu
              filesEnabled={filesEnabled}
              voiceEnabled={online}
              anchor={menu.button}
              onChoose={menu.chooseFile}
              onVoice={menu.chooseVoice}
              onDismiss={menu.dismiss}
            />
          ) : null}
          <button
            ref={menu.button}
            type="button"
            className="composer-icon-button"
            aria-label="Attach"
            title="Attach"
            aria-haspopup="menu"
            aria-expanded={menu.open}
            onClick={menu.toggle}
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
            onPaste={files.onPaste}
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
            onClick={sender.send}
          >
            {mode === 'edit' ? <Check size={18} aria-hidden="true" /> : <Send size={18} aria-hidden="true" />}
          </button>
          <input
            ref={files.chooser}
            className="composer-chooser"
            type="file"
            tabIndex={-1}
            hidden
            onChange={files.onChosen}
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
