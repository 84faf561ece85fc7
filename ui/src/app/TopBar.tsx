import { ChevronLeft, ChevronRight, Moon, Sun } from 'lucide-react';
import type { ConnectionStatus } from '../host/clientTypes';
import { NotificationBell } from '../notify/NotificationBell';
import type { Theme } from '../theme';

export interface TopBarProps {
  status: ConnectionStatus;
  canGoBack: boolean;
  onBack: () => void;
  theme: Theme;
  onToggleTheme: () => void;
}

const STATUS_WORDS: Record<ConnectionStatus, string> = {
  connecting: '…',
  reconnecting: 'reconnecting…',
  error: 'error',
  disconnected: 'offline',
  online: 'online',
};

/** The connection indicator: shown only while not online. */
export function ConnectionIndicator({ status }: { status: ConnectionStatus }) {
  if (status === 'online') return null;
  return (
    <span
      className={`connection connection--${status}`}
      role="status"
      aria-label={`Connection: ${STATUS_WORDS[status]}`}
    >
      <span className="connection__dot" aria-hidden="true" />
      <span className="connection__word">{STATUS_WORDS[status]}</span>
    </span>
  );
}

export function TopBar({ status, canGoBack, onBack, theme, onToggleTheme }: TopBarProps) {
  const toLight = theme === 'dark';
  return (
    <header className="top-bar">
      <div className="top-bar__history">
        <button
          type="button"
          className="icon-button"
          aria-label="Back"
          title="Back"
          disabled={!canGoBack}
          onClick={onBack}
        >
          <ChevronLeft size={18} aria-hidden="true" />
        </button>
        <button type="button" className="icon-button" aria-label="Forward" title="Forward" disabled>
          <ChevronRight size={18} aria-hidden="true" />
        </button>
      </div>
      <div className="top-bar__end">
        <ConnectionIndicator status={status} />
        <NotificationBell />
        <button
          type="button"
          className="theme-toggle"
          title={toLight ? 'Switch to light' : 'Switch to dark'}
          onClick={onToggleTheme}
        >
          {toLight ? <Sun size={16} aria-hidden="true" /> : <Moon size={16} aria-hidden="true" />}
          <span>{toLight ? 'Light mode' : 'Dark mode'}</span>
        </button>
      </div>
    </header>
  );
}
