import { useEffect, useState } from 'react';
import { errorText } from '../app/text';
import type { UpdaterStatus } from '../host/clientTypes';
import { updaterStatus } from '../host/commands';
import { NO_REASON } from './texts';
import { readUpdateInfo } from './updateInfo';

const UNKNOWN: UpdaterStatus = { configured: false, update: null };

/**
 * What the host's updater can do and has found, asked once per mount: undefined while asking. An
 * updater that cannot answer is taken as one that cannot check.
 */
export function useUpdaterStatus(): UpdaterStatus | undefined {
  const [status, setStatus] = useState<UpdaterStatus | undefined>(undefined);
  useEffect(() => {
    let live = true;
    updaterStatus().then(
      (answer: unknown) => {
        const { configured, update } = (answer ?? {}) as { configured?: unknown; update?: unknown };
        if (live) setStatus({ configured: configured === true, update: readUpdateInfo(update) });
      },
      (error: unknown) => {
        console.warn(`[updater] status failed: ${errorText(error, NO_REASON)}`);
        if (live) setStatus(UNKNOWN);
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return status;
}
