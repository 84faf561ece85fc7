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
