// The bridge the host injects into the top frame at document start. It is absent in a plain browser and
// under Vitest; host/bridge.ts is the only module that reads it.

export {};

declare global {
  interface VeltraBootSnapshot {
    /** Interface settings ("veltra.theme", …) as they were when the page loaded. */
    readonly settings: Record<string, unknown>;
    readonly version: string;
    readonly appId: string;
    /** The desktop's light or dark preference at load. */
    readonly desktopTheme?: 'light' | 'dark';
  }

  interface VeltraBridge {
    /** Resolves with the command's JSON result; rejects with an Error whose message is the host's text. */
    invoke(command: string, args?: object): Promise<unknown>;
    /** Returns a synchronous unlisten function. */
    listen(event: string, callback: (payload: unknown) => void): () => void;
    readonly boot: VeltraBootSnapshot;
  }

  interface Window {
    veltra?: VeltraBridge;
  }
}
