import type { UpdateInfo, UpdateProgress } from '../host/clientTypes';
import { downloadingText, INSTALLING, RESTARTING } from './texts';

export type BannerPhase =
  /** Offering the update (when there is one). */
  | { kind: 'offer' }
  /** An install runs: no buttons, so a second one cannot start. */
  | { kind: 'updating'; progress: string | null; total: number | null; received: number }
  | { kind: 'failed'; error: string }
  /** Downloaded and verified; the user installs it with `command`. */
  | { kind: 'manual'; version: string; command: string; path: string };

export interface BannerState {
  update: UpdateInfo | null;
  dismissed: boolean;
  phase: BannerPhase;
}

export type ReportSource = 'scheduler' | 'manual';

export type BannerAction =
  | { type: 'reported'; update: UpdateInfo; source: ReportSource }
  | { type: 'dismissed' }
  | { type: 'install-started' }
  | { type: 'progress'; progress: UpdateProgress }
  | { type: 'restarting' }
  | { type: 'manual-install'; version: string; command: string; path: string }
  | { type: 'failed'; error: string };

export const INITIAL_BANNER: BannerState = { update: null, dismissed: false, phase: { kind: 'offer' } };

/** A length from the host that can be counted with: finite and not negative. */
const usableLength = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;

function percentOf(received: number, total: number | null): number | null {
  if (total === null) return null;
  return Math.min(100, Math.floor((received * 100) / total));
}

function withProgress(phase: BannerPhase, progress: UpdateProgress): BannerPhase {
  if (phase.kind !== 'updating') return phase;
  switch (progress.event) {
    case 'Started': {
      const length = usableLength(progress.contentLength);
      // An empty length cannot give a share; the download is then counted without one.
      const total = length !== null && length > 0 ? length : null;
      return { kind: 'updating', total, received: 0, progress: downloadingText(percentOf(0, total)) };
    }
    case 'Progress': {
      const received = phase.received + (usableLength(progress.chunkLength) ?? 0);
      return { ...phase, received, progress: downloadingText(percentOf(received, phase.total)) };
    }
    case 'Finished':
      return { ...phase, progress: INSTALLING };
    default:
      return phase;
  }
}

export function bannerReducer(state: BannerState, action: BannerAction): BannerState {
  const { phase } = state;
  switch (action.type) {
    case 'reported': {
      // The line on screen names the version being installed; a report must not change it mid-way.
      if (phase.kind === 'updating') return state;
      let next = phase;
      if (phase.kind === 'failed' && action.source === 'manual') next = { kind: 'offer' };
      if (phase.kind === 'manual' && phase.version !== action.update.version) next = { kind: 'offer' };
      return { update: action.update, dismissed: false, phase: next };
    }
    case 'dismissed':
      return phase.kind === 'updating' ? state : { ...state, dismissed: true };
    case 'install-started':
      if (phase.kind !== 'offer' || state.update === null) return state;
      return { ...state, phase: { kind: 'updating', progress: null, total: null, received: 0 } };
    case 'progress':
      return phase.kind === 'updating' ? { ...state, phase: withProgress(phase, action.progress) } : state;
    case 'restarting':
      return phase.kind === 'updating' ? { ...state, phase: { ...phase, progress: RESTARTING } } : state;
    case 'manual-install':
      return {
        ...state,
        dismissed: false,
        phase: { kind: 'manual', version: action.version, command: action.command, path: action.path },
      };
    case 'failed':
      return { ...state, dismissed: false, phase: { kind: 'failed', error: action.error } };
  }
}

/** Whether the banner takes space on screen. */
export const bannerShown = (state: BannerState) =>
  state.phase.kind === 'updating' || (state.update !== null && !state.dismissed);
