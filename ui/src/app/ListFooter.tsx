import { LoaderCircle, LogOut } from 'lucide-react';
import type { ConnectionStatus, OwnPresence } from '../host/clientTypes';
import { StatusPicker } from '../statuspicker/StatusPicker';
import { FactoryResetButton } from './FactoryReset';

export interface ListFooterProps {
  status: ConnectionStatus;
  jid: string | null;
  presence: OwnPresence;
  /** Set while the last automatic sign-in could not reach the server. */
  connectionError: string | null;
  onRetry: () => void;
  onSignOut: () => void;
}

export function ListFooter({ status, jid, presence, connectionError, onRetry, onSignOut }: ListFooterProps) {
  const busy = status === 'connecting' || status === 'reconnecting';
  return (
    <footer className="list-footer">
      {busy || connectionError !== null ? (
        <div className="list-footer__float">
          {busy ? (
            <span className="spinner" role="status" aria-label="Connecting">
              <LoaderCircle size={16} aria-hidden="true" />
            </span>
          ) : null}
          {connectionError !== null ? (
            <span className="couldnt-connect">
              couldn't connect —{' '}
              <button type="button" className="link-button" onClick={onRetry}>
                retry
              </button>
            </span>
          ) : null}
        </div>
      ) : null}
      <StatusPicker online={status === 'online'} jid={jid} presence={presence} />
      <div className="list-footer__actions">
        <button
          type="button"
          className="icon-button"
          aria-label="Sign out"
          title="Sign out"
          onClick={onSignOut}
        >
          <LogOut size={16} aria-hidden="true" />
        </button>
        <FactoryResetButton />
      </div>
    </footer>
  );
}
