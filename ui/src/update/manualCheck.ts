import { errorText } from '../app/text';
import type { UpdateInfo } from '../host/clientTypes';
import { updaterCheck } from '../host/commands';
import { NO_ANSWER, NO_REASON } from './texts';
import { readUpdateInfo, UPDATE_FOUND_EVENT } from './updateInfo';

export type ManualCheckOutcome =
  { outcome: 'update'; update: UpdateInfo } | { outcome: 'none' } | { outcome: 'failed'; error: string };

/**
 * The check the user asked for. A found update is announced on the window, where the banner hears it;
 * a failure is returned as one, never as "up to date".
 */
export async function runManualCheck(): Promise<ManualCheckOutcome> {
  let answer: unknown;
  try {
    answer = await updaterCheck();
  } catch (error) {
    const text = errorText(error, NO_REASON);
    // The host logs failed checks it ran; this one never reached it.
    console.warn(`[updater] check failed: ${text}`);
    return { outcome: 'failed', error: text };
  }
  const { outcome, update, error } = (answer ?? {}) as {
    outcome?: unknown;
    update?: unknown;
    error?: unknown;
  };
  if (outcome === 'none') return { outcome: 'none' };
  if (outcome === 'failed') return { outcome: 'failed', error: errorText(error, NO_REASON) };
  const found = outcome === 'update' ? readUpdateInfo(update) : null;
  if (found === null) {
    console.warn(`[updater] check failed: ${NO_ANSWER}`);
    return { outcome: 'failed', error: NO_ANSWER };
  }
  window.dispatchEvent(new CustomEvent<UpdateInfo>(UPDATE_FOUND_EVENT, { detail: found }));
  return { outcome: 'update', update: found };
}
