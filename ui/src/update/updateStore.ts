// The page's copy of the updater's state: the update on offer and how its install goes. The host reports
// what its own checks find and an install's progress as events; a check the user asked for reports here.
import { createContext, useContext, useSyncExternalStore } from 'react';
import { Subscribers } from '../common/subscribers';
import type { UpdateInfo, UpdateProgress } from '../host/clientTypes';
import { listen } from '../host/events';
import { bannerReducer, INITIAL_BANNER, type BannerAction, type BannerState } from './bannerState';
import { readUpdateInfo } from './updateInfo';

export class UpdateStore {
  private state: BannerState = INITIAL_BANNER;
  private readonly subscribers = new Subscribers();

  readonly getState = (): BannerState => this.state;
  readonly subscribe = this.subscribers.subscribe;

  /** Follows the host's update events; returns the function that stops following. */
  attach(): () => void {
    const stops = [
      listen('update-found', (payload) => {
        const update = readUpdateInfo(payload);
        if (update !== null) this.dispatch({ type: 'reported', update, source: 'scheduler' });
      }),
      listen('update-progress', (progress: unknown) => {
        if (typeof progress === 'object' && progress !== null) {
          this.dispatch({ type: 'progress', progress: progress as UpdateProgress });
        }
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }

  /** An update found by a check the user asked for. */
  reportManualFind(update: UpdateInfo): void {
    this.dispatch({ type: 'reported', update, source: 'manual' });
  }

  readonly dispatch = (action: BannerAction): void => {
    const next = bannerReducer(this.state, action);
    if (next === this.state) return;
    this.state = next;
    this.subscribers.notify();
  };
}

export const UpdateStoreContext = createContext<UpdateStore | null>(null);

export function useUpdateStore(): UpdateStore {
  const store = useContext(UpdateStoreContext);
  if (!store) throw new Error('no update store: render inside UpdateStoreContext');
  return store;
}

export function useUpdateState(): BannerState {
  const store = useUpdateStore();
  return useSyncExternalStore(store.subscribe, store.getState);
}
