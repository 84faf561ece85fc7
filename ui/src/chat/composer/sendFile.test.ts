import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { MAX_FILE_BYTES, sendFile } from './sendFile';

const JID = 'anna@veltra.example';
let host: FakeHost;
let uploads: { url: string; method: string | undefined; body: unknown }[];
let uploadAnswer: () => Promise<Response>;

beforeEach(() => {
  host = installFakeHost(() => Promise.resolve('t1'));
  uploads = [];
  uploadAnswer = () => Promise.resolve(new Response(null, { status: 204 }));
  vi.stubGlobal('fetch', (url: string, init?: RequestInit) => {
    uploads.push({ url, method: init?.method, body: init?.body });
    return uploadAnswer();
  });
});

afterEach(() => {
  host.remove();
  vi.restoreAllMocks();
});

function sized(file: File, size: number): File {
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

async function bytesOf(body: unknown): Promise<Uint8Array> {
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (body instanceof Blob) return new Uint8Array(await body.arrayBuffer());
  throw new Error('not a body of bytes');
}

describe('sending a file', () => {
  it.each<[string, File, string | null, object]>([
    [
      'a picture with its caption',
      new File(['png!'], 'cat.png', { type: 'image/png' }),
      'look',
      { kind: 'image', mime: 'image/png', name: 'cat.png', caption: 'look' },
    ],
    [
      'a document',
      new File(['%PDF'], 'report.pdf', { type: 'application/pdf' }),
      null,
      { kind: 'file', mime: 'application/pdf', name: 'report.pdf', caption: null },
    ],
    [
      'a file of no known type',
      new File(['x'], 'notes', { type: '' }),
      null,
      { kind: 'file', mime: 'application/octet-stream', name: 'notes', caption: null },
    ],
    [
      'a picture format, judged by its type only',
      new File(['<svg/>'], 'logo.svg', { type: 'image/svg+xml' }),
      null,
      { kind: 'image', mime: 'image/svg+xml', name: 'logo.svg', caption: null },
    ],
  ])('%s is staged, its bytes go as a request body, then it is sent', async (_case, file, caption, args) => {
    await sendFile(JID, file, caption);
    expect(host.invoke.mock.calls).toEqual([
      ['client_stage_media', { size: file.size }],
      ['client_send_staged_media', { jid: JID, token: 't1', ...args }],
    ]);
    expect(uploads).toHaveLength(1);
    expect(uploads[0]?.url).toBe('veltra-media:upload/t1');
    expect(uploads[0]?.method).toBe('POST');
    // Bytes, untyped: no preflight, and nothing file-backed for the host to block on.
    expect(uploads[0]?.body).toBeInstanceOf(ArrayBuffer);
    expect(await bytesOf(uploads[0]?.body)).toEqual(await bytesOf(file));
  });

  it('never puts the bytes on the command channel', async () => {
    const bytes = Uint8Array.from({ length: 300_000 }, (_, index) => (index * 31) % 251);
    await sendFile(JID, new File([bytes], 'scan.jpg', { type: 'image/jpeg' }), 'the scan');
    const channel = JSON.stringify(host.invoke.mock.calls);
    expect(channel.length).toBeLessThan(1000);
    expect(await bytesOf(uploads[0]?.body)).toEqual(bytes);
  });

  it.each([
    ['at the limit is sent', MAX_FILE_BYTES, true],
    ['one byte over is refused untouched', MAX_FILE_BYTES + 1, false],
    ['of 40 MB is refused untouched', 40 * 1024 * 1024, false],
  ])('a file %s', async (_case, size, sent) => {
    const file = sized(new File(['x'], 'film.mkv', { type: 'video/x-matroska' }), size);
    const sending = sendFile(JID, file, null);
    if (sent) {
      await sending;
    } else {
      await expect(sending).rejects.toThrow(
        /^film\.mkv is too large to send \(.+ MB\); the limit is 32 MB\.$/,
      );
    }
    expect(uploads.length > 0).toBe(sent);
    expect(host.invoke.mock.calls.length > 0).toBe(sent);
  });

  it.each<[string, () => Promise<Response>]>([
    ['refuses the body', () => Promise.resolve(new Response(null, { status: 404 }))],
    ['cannot be reached', () => Promise.reject(new TypeError('Load failed'))],
  ])('when the scheme %s, nothing is sent and the reason is plain', async (_case, answer) => {
    uploadAnswer = answer;
    await expect(sendFile(JID, new File(['x'], 'a.txt'), null)).rejects.toThrow(
      'The file could not be handed over for sending.',
    );
    expect(host.invoke.mock.calls.map(([command]) => command)).toEqual(['client_stage_media']);
  });

  it('fails with the core’s reason', async () => {
    host.invoke.mockImplementation(() => Promise.reject(new Error('no key for the peer')));
    await expect(sendFile(JID, new File(['x'], 'a.txt'), null)).rejects.toThrow('no key for the peer');
  });
});
