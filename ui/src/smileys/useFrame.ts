import { useCallback, useSyncExternalStore } from 'react';
import { frameOf, subscribeFrames, type FrameSchedule } from './clock';

/** The frame index a schedule shows now; null (a still picture) shows frame 0 and takes no clock. */
export function useFrame(schedule: FrameSchedule | null): number {
  const subscribe = useCallback(
    (listener: () => void) => (schedule === null ? () => undefined : subscribeFrames(schedule, listener)),
    [schedule],
  );
  const snapshot = useCallback(() => (schedule === null ? 0 : frameOf(schedule)), [schedule]);
  return useSyncExternalStore(subscribe, snapshot, snapshot);
}
