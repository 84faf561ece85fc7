// The host's upload endpoint as the page's tests see it: a POST of a body to
// "veltra-media:upload/<token>" is taken whole and answered 204; anything else goes to the
// platform's fetch.
import { beforeEach, vi } from 'vitest';

export interface Upload {
  token: string;
  bytes: Uint8Array;
}

const received: Upload[] = [];
const PREFIX = 'veltra-media:upload/';

/** The uploads of this test so far, in order. */
export function uploadsReceived(): readonly Upload[] {
  return received;
}

export function installUploadScheme(): void {
  beforeEach(() => {
    received.length = 0;
    const platform = globalThis.fetch.bind(globalThis);
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
      if (!url.startsWith(PREFIX)) return platform(input, init);
      // The host reads bytes; a Blob body would hold its main thread.
      if (init?.method !== 'POST' || !(init.body instanceof ArrayBuffer)) {
        return new Response(null, { status: 405 });
      }
      const bytes = new Uint8Array(init.body);
      received.push({ token: decodeURIComponent(url.slice(PREFIX.length)), bytes });
      return new Response(null, { status: 204 });
    });
  });
}
