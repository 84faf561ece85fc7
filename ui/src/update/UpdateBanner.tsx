import { X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../app/text';
import type { UpdateInfo } from '../host/clientTypes';
import { processRestart, updaterInstall } from '../host/commands';
import { bannerShown } from './bannerState';
import { COPIED, COPY, DISMISS, FAILED_PREFIX, NO_ANSWER, NO_REASON, UPDATE } from './texts';
import { useUpdateState, useUpdateStore } from './updateStore';
import './update.css';

/** How long "Copied" stays on the Copy button. */
export const COPIED_SHOWN_MS = 2000;

export interface UpdateBannerProps {
  /** An update the host had found before this banner mounted; reported like a background find. */
  found: UpdateInfo | null;
}

function CommandLine({ command, path }: { command: string; path: string }) {
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => {
      setCopied(false);
    }, COPIED_SHOWN_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [copied]);

  const copy = () => {
    const clipboard = navigator.clipboard as Clipboard | undefined;
    if (!clipboard) {
      console.warn('[updater] no clipboard to copy the install command to');
      return;
    }
    clipboard.writeText(command).then(
      () => {
        setCopied(true);
      },
      (error: unknown) => {
        console.warn(`[updater] copy failed: ${errorText(error, NO_REASON)}`);
      },
    );
  };

  return (
    <div className="update-banner__command-row">
      <code className="update-banner__command" title={path} data-testid="update-command">
        {command}
      </code>
      <button type="button" className="button update-banner__copy" onClick={copy}>
        {copied ? COPIED : COPY}
      </button>
    </div>
  );
}

/** Whether the notes say anything: only then does the line carry them. */
const hasNotes = (notes: string) => notes.trim() !== '';

/**
 * The update banner, bottom centre: offers a found update, shows the install's progress, and what went
 * wrong. Dismissing hides it until the next report; the update itself is kept.
 */
export function UpdateBanner({ found }: UpdateBannerProps) {
  const store = useUpdateStore();
  const state = useUpdateState();
  const { dispatch } = store;
  const installing = useRef(false);

  useEffect(() => {
    if (found !== null) dispatch({ type: 'reported', update: found, source: 'scheduler' });
  }, [found, dispatch]);

  const install = async (version: string) => {
    if (installing.current) return;
    installing.current = true;
    dispatch({ type: 'install-started' });
    try {
      const answer = (await updaterInstall(version)) as unknown;
      const { outcome, command, path, version: downloaded } = (answer ?? {}) as Record<string, unknown>;
      if (outcome === 'manual' && typeof command === 'string' && command.trim() !== '') {
        dispatch({
          type: 'manual-install',
          version: typeof downloaded === 'string' && downloaded !== '' ? downloaded : version,
          command,
          path: typeof path === 'string' ? path : '',
        });
        return;
      }
      if (outcome !== 'restart') throw new Error(NO_ANSWER);
      dispatch({ type: 'restarting' });
      await processRestart();
    } catch (error) {
      const text = errorText(error, NO_REASON);
      console.warn(`[updater] install failed: ${text}`);
      dispatch({ type: 'failed', error: text });
    } finally {
      installing.current = false;
    }
  };

  if (!bannerShown(state) || state.update === null) return null;
  const { update, phase } = state;

  const dismiss = (
    <button
      type="button"
      className="icon-button update-banner__dismiss"
      aria-label={DISMISS}
      title={DISMISS}
      onClick={() => {
        dispatch({ type: 'dismissed' });
      }}
    >
      <X size={16} aria-hidden="true" />
    </button>
  );

  let body;
  if (phase.kind === 'failed') {
    body = (
      <p className="update-banner__line update-banner__line--failed" role="alert">
        {FAILED_PREFIX}
        {phase.error}
      </p>
    );
  } else if (phase.kind === 'manual') {
    body = (
      <div className="update-banner__manual">
        <p className="update-banner__line">
          Veltra {phase.version} is downloaded and verified. Install it with:
        </p>
        <CommandLine command={phase.command} path={phase.path} />
      </div>
    );
  } else {
    const notes = hasNotes(update.notes) ? update.notes : null;
    body = (
      <div className="update-banner__offer">
        <p className="update-banner__line update-banner__line--clamped" title={notes ?? undefined}>
          Update to Veltra <span className="update-banner__version">{update.version}</span> is available
          {notes !== null ? ` — ${notes}` : null}
        </p>
        {phase.kind === 'updating' ? (
          <p className="update-banner__progress" role="status" data-testid="update-progress">
            {phase.progress}
          </p>
        ) : null}
      </div>
    );
  }

  return (
    <aside className="update-banner" aria-label="Application update">
      {body}
      {phase.kind === 'updating' ? null : (
        <div className="update-banner__actions">
          {phase.kind === 'manual' ? null : (
            <button
              type="button"
              className="button button--primary"
              disabled={phase.kind === 'failed'}
              onClick={() => {
                void install(update.version);
              }}
            >
              {UPDATE}
            </button>
          )}
          {dismiss}
        </div>
      )}
    </aside>
  );
}
