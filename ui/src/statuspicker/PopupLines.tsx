import { OFFLINE_NOTE } from './texts';

/** The offline note and the last failure's text, at the top of an open popup. */
export function PopupLines({ online, error }: { online: boolean; error: string | null }) {
  return (
    <>
      {online ? null : <p className="status-popup__note">{OFFLINE_NOTE}</p>}
      {error !== null ? <StatusError text={error} /> : null}
    </>
  );
}

export function StatusError({ text }: { text: string }) {
  return (
    <p className="status-error" role="alert">
      {text}
    </p>
  );
}
