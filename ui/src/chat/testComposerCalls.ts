import { vi } from 'vitest';

/** What the view asked of the stand-in composer. */
export const composerCalls = {
  focus: vi.fn<() => void>(),
  stageFile: vi.fn<(file: File) => void>(),
};
