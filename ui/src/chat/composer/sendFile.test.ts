import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../test/fakeHost';
import { MAX_FILE_BYTES, sendFile } from './sendFile';

const JID = 'anna@veltra.example';
let host: FakeHost;

beforeEach(() => {
  host = installFakeHost(() => Promise.resolve('m1'));
});

afterEach(() => {
  host.remove();
  vi.restoreAllMocks();
});

function sized(file: File, size: number): File {
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

describe('sending a file', () => {
  it.each<[string, File, string | null, object]>([
    [
      'a picture with its caption',
      new File(['png!'], 'cat.png', { type: 'image/png' }),
      'look',
      { kind: 'image', data: 'cG5nIQ==', mime: 'image/png', name: 'cat.png', caption: 'look' },
    ],
    [
      'a document',
      new File(['%PDF'], 'report.pdf', { type: 'application/pdf' }),
      null,
      { kind: 'file', data: 'JVBERg==', mime: 'application/pdf', name: 'report.pdf', caption: null },
    ],
    [
      'a file of no known type',
      new File(['x'], 'notes', { type: '' }),
      null,
      { kind: 'file', data: 'eA==', mime: 'application/octet-stream', name: 'notes', caption: null },
    ],
    [
      'a picture format, judged by its type only',
      new File(['<svg/>'], 'logo.svg', { type: 'image/svg+xml' }),
      null,
      { kind: 'image', data: 'PHN2Zy8+', mime: 'image/svg+xml', name: 'logo.svg', caption: null },
    ],
  ])('%s goes to the core as base64', async (_case, file, caption, args) => {
    await sendFile(JID, file, caption);
    expect(host.invoke.mock.calls).toEqual([['client_send_media', { jid: JID, ...args }]]);
  });

  it.each([
    ['at the limit is sent', MAX_FILE_BYTES, true],
    ['one byte over is refused unread', MAX_FILE_BYTES + 1, false],
    ['of 40 MB is refused unread', 40 * 1024 * 1024, false],
  ])('a file %s', async (_case, size, sent) => {
    const read = vi.spyOn(FileReader.prototype, 'readAsDataURL');
    const file = sized(new File(['x'], 'film.mkv', { type: 'video/x-matroska' }), size);
    const sending = sendFile(JID, file, null);
    if (sent) {
      await sending;
    } else {
      await expect(sending).rejects.toThrow(
        /^film\.mkv is too large to send \(.+ MB\); the limit is 32 MB\.$/,
      );
    }
    expect(read.mock.calls.length > 0).toBe(sent);
    expect(host.invoke.mock.calls.length > 0).toBe(sent);
  });

  it('hands a large file over in pieces that join into it, then sends it', async () => {
    const bytes = Uint8Array.from({ length: 2500 }, (_, index) => (index * 31) % 251);
    await sendFile(JID, new File([bytes], 'scan.jpg', { type: 'image/jpeg' }), 'the scan', 1000);
    const calls = host.invoke.mock.calls as [string, Record<string, unknown>][];
    expect(calls.map(([command]) => command)).toEqual([
      'client_stage_media',
      'client_stage_media_piece',
      'client_stage_media_piece',
      'client_stage_media_piece',
      'client_send_staged_media',
    ]);
    expect(calls[0]?.[1]).toEqual({ size: bytes.length });
    const joined = calls
      .filter(([command]) => command === 'client_stage_media_piece')
      .map(([, args]) => atob(String(args.data)))
      .join('');
    expect(joined.length).toBe(bytes.length);
    expect(Uint8Array.from(joined, (c) => c.charCodeAt(0))).toEqual(bytes);
    expect(calls[4]?.[1]).toEqual({
      jid: JID,
      kind: 'image',
      token: 'm1',
      mime: 'image/jpeg',
      name: 'scan.jpg',
      caption: 'the scan',
    });
  });

  it('fails with the core’s reason', async () => {
    host.invoke.mockImplementation(() => Promise.reject(new Error('no key for the peer')));
    await expect(sendFile(JID, new File(['x'], 'a.txt'), null)).rejects.toThrow('no key for the peer');
  });
});
