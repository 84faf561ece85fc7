import { useId, type ReactNode } from 'react';
import { Modal, type ModalProps } from './Modal';

export interface DialogProps extends Omit<ModalProps, 'labelledBy' | 'children'> {
  /** The heading, which names the dialog. */
  title: ReactNode;
  children?: ReactNode;
  /** Why the last attempt failed, announced; nothing when null. */
  error?: ReactNode;
  /** The buttons along the bottom. */
  actions: ReactNode;
  /** The first action stands apart on the left (the actions then end in a `dialog__actions-end`). */
  spreadActions?: boolean;
  /** Makes the dialog a form: Enter in a field submits it. */
  onSubmit?: () => void;
}

/** The page's dialog: a heading, its text, the failure line and the actions, in a modal card. */
export function Dialog({
  title,
  children,
  error = null,
  actions,
  spreadActions = false,
  onSubmit,
  ...modal
}: DialogProps) {
  const headingId = useId();
  const content = (
    <>
      <h2 id={headingId} className="dialog__title">
        {title}
      </h2>
      {children}
      {error !== null ? (
        <p className="dialog__error" role="alert">
          {error}
        </p>
      ) : null}
      <div className={spreadActions ? 'dialog__actions dialog__actions--spread' : 'dialog__actions'}>
        {actions}
      </div>
    </>
  );
  return (
    <Modal labelledBy={headingId} {...modal}>
      {onSubmit ? (
        <form
          className="dialog"
          onSubmit={(event) => {
            event.preventDefault();
            onSubmit();
          }}
        >
          {content}
        </form>
      ) : (
        <div className="dialog">{content}</div>
      )}
    </Modal>
  );
}

export interface CancelAndActProps {
  /** The action runs: both buttons wait, and the action says what it is doing. */
  busy: boolean;
  label: string;
  busyLabel: string;
  onCancel: () => void;
  onAct: () => void;
  /** The action cannot start yet (what it would do is still being worked out). */
  notReady?: boolean;
  /** The action button carries aria-busy while it runs. */
  markBusy?: boolean;
}

/** Cancel, which has the focus, and the dangerous action beside it: a deliberate second step. */
export function CancelAndAct({
  busy,
  label,
  busyLabel,
  onCancel,
  onAct,
  notReady = false,
  markBusy = false,
}: CancelAndActProps) {
  return (
    <>
      <button type="button" className="button" data-autofocus onClick={onCancel} disabled={busy}>
        Cancel
      </button>
      <button
        type="button"
        className="button button--danger"
        onClick={onAct}
        disabled={busy || notReady}
        {...(markBusy ? { 'aria-busy': busy } : {})}
      >
        {busy ? busyLabel : label}
      </button>
    </>
  );
}
