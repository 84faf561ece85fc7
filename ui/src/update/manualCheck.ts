import { errorText } from '../app/text';
import type { UpdateInfo } from '../host/clientTypes';
import { updaterCheck } from '../host/commands';
import { NO_ANSWER, NO_REASON } from './texts';
import { readUpdateInfo } from './updateInfo';

export type ManualCheckOutcome =
  { outcome: 'update'; update: UpdateInfo } | { outcome: 'none' } | { outcome: 'failed'; error: string };

/**
 * The check the user asked for. A failure is returned as one, never as "up to date".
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
  return { outcome: 'update', update: found };
}
