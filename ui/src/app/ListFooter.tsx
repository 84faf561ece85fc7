import { LoaderCircle, LogOut } from 'lucide-react';
import type { ConnectionStatus, OwnPresence } from '../host/clientTypes';
import {
  DEFAULT_STATUS_LABEL,
  contactStatusDisplay,
  standardIconFor,
  standardStatusById,
} from '../status/catalogue';
import { FactoryResetButton } from './FactoryReset';
import { localPart } from './text';

const OFFLINE_ICON = contactStatusDisplay({ online: false }).iconUrl;

/** The user's own status as last chosen; the picker that changes it comes later. */
export function OwnStatus({
  online,
  jid,
  presence,
}: {
  online: boolean;
  jid: string | null;
  presence: OwnPresence;
}) {
  const row = standardStatusById(presence.standardId);
  if (!online) {
    return (
      <span className="own-status" title="Offline" data-testid="own-status">
        <img className="status-icon" src={OFFLINE_ICON} alt="Offline" width={16} height={16} />
      </span>
    );
  }
  const label = row?.label ?? DEFAULT_STATUS_LABEL;
  return (
    <span className="own-status" title={`Статус: ${label}`} lang="ru" data-testid="own-status">
      <img className="status-icon" src={standardIconFor(row?.id)} alt={label} width={16} height={16} />
      {jid !== null ? (
        <span className="own-status__name" lang="en">
          {localPart(jid)}
        </span>
      ) : null}
    </span>
  );
}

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
      <OwnStatus online={status === 'online'} jid={jid} presence={presence} />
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
