import { RotateCcw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { clearAllDrafts } from '../chat/composer/drafts';
import { CancelAndAct, Dialog } from '../common/Dialog';
import type { ResetPreview } from '../host/clientTypes';
import { clientReset, clientResetPreview } from '../host/commands';
import { describeReset } from './resetText';
import { errorText } from './text';

export const RESET_ARM_MS = 3000;
export const RESET_TITLE = 'Factory reset (wipe local history + identity)';
export const RESET_ARMED_TITLE = 'Click again to confirm factory reset';

function ResetDialog({ onClose }: { onClose: () => void }) {
  const [preview, setPreview] = useState<ResetPreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [resetting, setResetting] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    clientResetPreview().then(
      (result) => {
        if (live.current) setPreview(result);
      },
      (error: unknown) => {
        if (live.current) setPreviewError(errorText(error, 'unknown error'));
      },
    );
    return () => {
      live.current = false;
    };
  }, []);

  const confirm = () => {
    setResetting(true);
    setFailure(null);
    clientReset().then(
      () => {
        clearAllDrafts();
        if (live.current) onClose();
      },
      (error: unknown) => {
        if (!live.current) return;
        setResetting(false);
        setFailure(errorText(error, 'The reset failed.'));
      },
    );
  };

  let body;
  if (preview) {
    body = describeReset(preview).map((line) => <p key={line}>{line}</p>);
  } else if (previewError !== null) {
    body = (
      <>
        <p>
          This removes every conversation and its history, the contacts and the encryption key on this device.
        </p>
        <p className="dialog__note">What exactly would be removed could not be read: {previewError}</p>
      </>
    );
  } else {
    body = <p className="dialog__note">Counting what would be removed…</p>;
  }

  return (
    <Dialog
      title="Factory reset?"
      onClose={onClose}
      role="alertdialog"
      dismissible={!resetting}
      error={failure}
      actions={
        <CancelAndAct
          busy={resetting}
          label="Reset everything"
          busyLabel="Resetting…"
          onCancel={onClose}
          onAct={confirm}
          notReady={preview === null && previewError === null}
        />
      }
    >
      <div className="dialog__body" data-testid="reset-preview">
        {body}
      </div>
    </Dialog>
  );
}

/**
 * The footer's factory reset: the first press arms it for a moment, a second press while armed asks for
 * confirmation in a dialog that says what will be lost.
 */
export function FactoryResetButton() {
  const [armed, setArmed] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const press = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (armed) {
      setArmed(false);
      setConfirming(true);
      return;
    }
    setArmed(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      setArmed(false);
    }, RESET_ARM_MS);
  };

  const title = armed ? RESET_ARMED_TITLE : RESET_TITLE;
  return (
    <>
      <button
        type="button"
        className={armed ? 'icon-button icon-button--armed' : 'icon-button'}
        aria-label={title}
        title={title}
        onClick={press}
      >
        <RotateCcw size={16} aria-hidden="true" />
      </button>
      {confirming ? (
        <ResetDialog
          onClose={() => {
            setConfirming(false);
          }}
        />
      ) : null}
    </>
  );
}
