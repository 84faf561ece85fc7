import { useState, type ReactNode } from 'react';
import { CancelAndAct, Dialog } from '../common/Dialog';
import { errorText } from '../app/text';

export interface ConfirmDialogProps {
  title: string;
  children: ReactNode;
  confirmLabel: string;
  busyLabel: string;
  /** Runs the action; a rejection keeps the dialog open with the core's text. */
  onConfirm: () => Promise<void>;
  /** Cancel, Escape, or the action succeeded. */
  onClose: () => void;
}

/** Asks before something is lost for good: Cancel has the focus, the action is a deliberate second step. */
export function ConfirmDialog({
  title,
  children,
  confirmLabel,
  busyLabel,
  onConfirm,
  onClose,
}: ConfirmDialogProps) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const confirm = () => {
    if (busy) return;
    setBusy(true);
    setFailure(null);
    onConfirm().then(
      () => {
        setBusy(false);
        onClose();
      },
      (error: unknown) => {
        setBusy(false);
        setFailure(errorText(error, 'the request failed'));
      },
    );
  };

  return (
    <Dialog
      title={title}
      onClose={onClose}
      role="alertdialog"
      dismissible={!busy}
      error={failure}
      actions={
        <CancelAndAct
          busy={busy}
          label={confirmLabel}
          busyLabel={busyLabel}
          onCancel={onClose}
          onAct={confirm}
          markBusy
        />
      }
    >
      <div className="dialog__body">{children}</div>
    </Dialog>
  );
}
