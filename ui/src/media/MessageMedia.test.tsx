import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MessageRecord } from '../host/clientTypes';
import { installFakeHost, type FakeHost } from '../test/fakeHost';
import { MessageMedia } from './MessageMedia';
import { barHeight, fallbackWaveform, waveformFromSamples } from './waveform';
import { waveformStore } from './waveformStore';

const JID = 'alice@example.org';
const HANDLE = 'veltra-media:616c696365.0123456789abcdef0123456789abcdef';

function message(overrides: Partial<MessageRecord> = {}): MessageRecord {
  return {
    id: 'm1',
    from: JID,
    to: 'me@example.org',
    body: '[voice message]',
    timestamp: 1_700_000_000_000,
    arrival: 1,
    status: 'delivered',
    encrypted: true,
    undecryptable: false,
    isNew: false,
    markedRead: false,
    hasMedia: true,
    mediaMime: 'audio/webm',
    mediaSource: HANDLE,
    ...overrides,
  };
}

function withoutHandle(record: MessageRecord): MessageRecord {
  const copy = { ...record };
  delete copy.mediaSource;
  return copy;
}

let host: FakeHost;

function serve(save: () => Promise<unknown> = () => Promise.resolve(true)) {
  host = installFakeHost((command) => (command === 'client_save_media' ? save() : Promise.resolve(null)));
}

// The bytes never come through the channel: only saving is a command.
const byteCalls = () => host.invoke.mock.calls.filter(([command]) => command !== 'client_save_media');

// The webview reads a handle natively; here, only HANDLE answers.
beforeEach(() => {
  let made = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn((url: string) =>
      Promise.resolve({
        ok: url === HANDLE,
        status: url === HANDLE ? 200 : 404,
        arrayBuffer: () => Promise.resolve(new ArrayBuffer(8)),
      }),
    ),
  );
  Object.assign(URL, {
    createObjectURL: vi.fn(() => {
      made += 1;
      return `blob:http://localhost/${String(made)}`;
    }),
    revokeObjectURL: vi.fn(),
  });
});

afterEach(() => {
  cleanup();
  waveformStore.clear();
  host.remove();
  vi.unstubAllGlobals();
});

// jsdom plays nothing: the audio element's state is scripted here.
function scriptAudio(playAnswer: 'agree' | 'refuse') {
  let paused = true;
  vi.spyOn(HTMLMediaElement.prototype, 'paused', 'get').mockImplementation(() => paused);
  vi.spyOn(HTMLMediaElement.prototype, 'duration', 'get').mockReturnValue(65);
  vi.spyOn(HTMLMediaElement.prototype, 'currentTime', 'get').mockReturnValue(32.5);
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => {
    if (playAnswer === 'refuse') return Promise.reject(new Error('NotAllowedError'));
    paused = false;
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {
    paused = true;
  });
}

function barHeights(player: HTMLElement): number[] {
  return [...player.querySelectorAll<HTMLElement>('.voice__bar')].map((bar) =>
    Number.parseFloat(bar.style.height),
  );
}

describe('voice message', () => {
  it('reads its length, plays and pauses from either button, follows the audio and starts over at the end', async () => {
    serve();
    scriptAudio('agree');
    const { container } = render(<MessageMedia jid={JID} message={message({ mediaDuration: 65 })} />);
    const player = screen.getByTestId('voice-player');
    expect(player).toHaveTextContent('loading…');

    fireEvent.click(await screen.findByRole('button', { name: 'Play' }));
    await waitFor(() => {
      expect(player).toHaveAttribute('data-playing', 'true');
    });
    expect(screen.getByRole('button', { name: 'Pause' })).toHaveAttribute('title', 'Pause');
    expect(player).toHaveTextContent('1:05');

    const audio = container.querySelector('audio');
    if (!audio) throw new Error('no audio element');
    expect(audio).toHaveAttribute('preload', 'metadata');
    expect(audio).toHaveAttribute('src', 'blob:http://localhost/1');
    expect(fetch).toHaveBeenCalledWith(HANDLE);
    fireEvent.timeUpdate(audio);
    expect(player).toHaveAttribute('data-progress', '0.50');
    // Halfway and playing: the bar under the playhead counts as played.
    expect(player.querySelectorAll('.voice__bar--played')).toHaveLength(17);

    fireEvent.click(screen.getByRole('button', { name: 'Voice message 1:05' }));
    expect(player).toHaveAttribute('data-playing', 'false');
    expect(player.querySelectorAll('.voice__bar--played')).toHaveLength(16);

    fireEvent.ended(audio);
    expect(player).toHaveAttribute('data-progress', '0.00');
  });

  it('pauses the voice message playing when another one starts', async () => {
    serve();
    scriptAudio('agree');
    const { container } = render(
      <>
        <MessageMedia jid={JID} message={message({ id: 'v1', mediaDuration: 3 })} />
        <MessageMedia jid={JID} message={message({ id: 'v2', mediaDuration: 4 })} />
      </>,
    );
    await waitFor(() => {
      expect(screen.getAllByRole('button', { name: 'Play' })).toHaveLength(2);
    });
    const [first, second] = [...container.querySelectorAll('audio')];
    if (!first || !second) throw new Error('two audio elements expected');
    const paused: HTMLMediaElement[] = [];
    vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
      paused.push(this);
    });
    fireEvent.play(first);
    expect(paused).toEqual([]);
    fireEvent.play(second);
    expect(paused).toEqual([first]);
  });

  it('does not claim to play when the platform refuses', async () => {
    serve();
    scriptAudio('refuse');
    render(<MessageMedia jid={JID} message={message({ mediaDuration: 3 })} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Play' }));
    await act(() => Promise.resolve());
    expect(screen.getByTestId('voice-player')).toHaveAttribute('data-playing', 'false');
    expect(screen.getByRole('button', { name: 'Play' })).toBeInTheDocument();
  });

  it('draws the fixed shape for audio the platform cannot decode and still offers to play it', async () => {
    serve();
    scriptAudio('agree');
    // jsdom has no audio decoder at all.
    render(<MessageMedia jid={JID} message={message({ mediaDuration: 4 })} />);
    const player = screen.getByTestId('voice-player');
    await waitFor(() => {
      expect(player).toHaveAttribute('data-waveform', 'ready');
    });
    expect(barHeights(player)).toEqual(fallbackWaveform().map(barHeight));
    fireEvent.click(screen.getByRole('button', { name: 'Play' }));
    await waitFor(() => {
      expect(player).toHaveAttribute('data-playing', 'true');
    });
  });

  it('decodes the waveform only once the player comes into view', async () => {
    serve();
    const read = vi.fn((url: string) =>
      Promise.resolve({
        ok: url === HANDLE,
        status: 200,
        arrayBuffer: () => Promise.resolve(new ArrayBuffer(8)),
      }),
    );
    vi.stubGlobal('fetch', read);
    const samples = Float32Array.from({ length: 64 }, (_, index) => (index % 2 === 0 ? 0.5 : -0.9));
    const decodeAudioData = vi.fn(() => Promise.resolve({ getChannelData: () => samples }));
    vi.stubGlobal(
      'OfflineAudioContext',
      class {
        decodeAudioData = decodeAudioData;
      },
    );
    let report: IntersectionObserverCallback = () => undefined;
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(callback: IntersectionObserverCallback) {
          report = callback;
        }
        observe() {}
        unobserve() {}
        disconnect() {}
      },
    );
    render(<MessageMedia jid={JID} message={message({ mediaDuration: 4 })} />);
    const player = screen.getByTestId('voice-player');
    await screen.findByRole('button', { name: 'Play' });
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(decodeAudioData).not.toHaveBeenCalled();
    expect(player).toHaveAttribute('data-waveform', 'pending');

    act(() => {
      report(
        [{ isIntersecting: true, target: player } as unknown as IntersectionObserverEntry],
        {} as IntersectionObserver,
      );
    });
    await waitFor(() => {
      expect(player).toHaveAttribute('data-waveform', 'ready');
    });
    expect(barHeights(player)).toEqual(waveformFromSamples(samples).map(barHeight));
    expect(decodeAudioData).toHaveBeenCalledTimes(1);
    expect(read).toHaveBeenCalledWith(HANDLE);
  });

  it('says why when the recording has no handle, cannot be read or cannot be played', async () => {
    serve();
    const { container } = render(
      <>
        <MessageMedia jid={JID} message={withoutHandle(message({ id: 'v1' }))} />
        <MessageMedia jid={JID} message={message({ id: 'v2', mediaSource: 'veltra-media:gone.00' })} />
        <MessageMedia jid={JID} message={message({ id: 'v3' })} />
      </>,
    );
    await screen.findByRole('button', { name: 'Play' });
    const audio = container.querySelector('audio');
    if (!audio) throw new Error('no audio element');
    fireEvent.error(audio);
    await waitFor(() => {
      expect(screen.getAllByTestId('voice-player').map((player) => player.textContent)).toEqual([
        'Voice message unavailable: the media is not available',
        'Voice message unavailable: the media could not be read (404)',
        'Voice message unavailable: the recording could not be played',
      ]);
    });
    expect(screen.queryByRole('button', { name: 'Play' })).toBeNull();
  });

  it('asks the channel for nothing: the recording is read by its handle', async () => {
    serve();
    const { container } = render(<MessageMedia jid={JID} message={message()} />);
    await screen.findByRole('button', { name: 'Play' });
    expect(container.querySelector('audio')?.getAttribute('src')).toBe('blob:http://localhost/1');
    expect(fetch).toHaveBeenCalledWith(HANDLE);
    expect(byteCalls()).toEqual([]);
  });
});

describe('picture', () => {
  const photo = (overrides: Partial<MessageRecord> = {}) =>
    message({
      body: 'sunset',
      mediaKind: 'image',
      mediaMime: 'image/png',
      mediaName: 'cat.png',
      ...overrides,
    });

  it.each([
    ['its caption', 'sunset', 'sunset'],
    ['the file name without a caption', '', 'cat.png'],
  ])('spins until the picture has loaded and describes it by %s', async (_case, body, alt) => {
    serve();
    const { container } = render(<MessageMedia jid={JID} message={photo({ body })} />);
    expect(screen.getByRole('status', { name: 'Loading' })).toBeInTheDocument();
    const picture = await screen.findByTestId('media-image');
    expect(picture).toHaveAttribute('alt', alt);
    expect(picture).toHaveAttribute('src', HANDLE);
    fireEvent.load(picture);
    expect(container.querySelector('.media-image')).toHaveAttribute('data-loaded', 'true');
    expect(screen.queryByRole('status', { name: 'Loading' })).toBeNull();
  });

  it.each([
    ['the picture cannot be loaded or drawn', HANDLE, true, null],
    ['the message carries no handle', undefined, false, 'the media is not available'],
  ])('reads "Could not load image" when %s', async (_case, source, breakPicture, reason) => {
    serve();
    render(
      <MessageMedia
        jid={JID}
        message={source === undefined ? withoutHandle(photo()) : photo({ mediaSource: source })}
      />,
    );
    if (breakPicture) fireEvent.error(await screen.findByTestId('media-image'));
    expect(await screen.findByText('Could not load image')).toBeInTheDocument();
    if (reason !== null) expect(screen.getByText(reason)).toBeInTheDocument();
    expect(screen.queryByTestId('media-image')).toBeNull();
  });

  it('opens in the viewer, saves from there, and closes by button or Escape', async () => {
    serve();
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    render(<MessageMedia jid={JID} message={photo()} />);
    const picture = await screen.findByTestId('media-image');
    fireEvent.load(picture);

    fireEvent.click(screen.getByRole('button', { name: 'sunset' }));
    const viewer = screen.getByRole('dialog', { name: 'Image viewer' });
    expect(viewer).toHaveAttribute('aria-label', 'Image viewer');
    expect(within(viewer).getByTestId('viewer-image')).toHaveAttribute('src', HANDLE);
    expect(within(viewer).getByTestId('viewer-image')).toHaveAttribute('alt', 'sunset');
    expect(viewer).toHaveTextContent('image/png');

    fireEvent.click(within(viewer).getByRole('button', { name: 'Save…' }));
    expect(await within(viewer).findByText('Saved')).toBeInTheDocument();
    expect(host.invoke).toHaveBeenCalledWith('client_save_media', {
      jid: JID,
      messageId: 'm1',
      name: 'cat.png',
    });

    fireEvent.keyDown(viewer, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'sunset' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    expect(document.querySelector('a')).toBeNull();
    expect(open).not.toHaveBeenCalled();
  });
});

describe('what is shown as a file to save', () => {
  it.each([
    [
      'a picture of an active type',
      message({ mediaKind: 'image', mediaMime: 'image/svg+xml', mediaActive: true, mediaName: 'x.svg' }),
      'Download x.svg',
      'image/svg+xml',
    ],
    [
      'a kind this page does not know',
      message({ mediaKind: 'sticker' as 'file', mediaMime: 'application/x-sticker' }),
      'Download file',
      'application/x-sticker',
    ],
    [
      'a "picture" whose type is no picture',
      message({ mediaKind: 'image', mediaMime: 'text/html', mediaName: 'a.html' }),
      'Download a.html',
      'text/html',
    ],
    [
      'a voice note of an active type',
      message({ mediaMime: 'text/html', mediaActive: true }),
      'Download file',
      'text/html',
    ],
    ['a file, named or not', message({ mediaKind: 'file' }), 'Download file', 'file'],
    [
      'a file carried inside the message',
      message({
        mediaKind: 'file',
        mediaName: 'notes.bin',
        mediaMime: 'application/octet-stream',
        mediaSize: 1536,
      }),
      'Download notes.bin',
      '1.5 KB',
    ],
    [
      'an active picture carried inside the message',
      message({ mediaKind: 'image', mediaMime: 'image/svg+xml', mediaActive: true, mediaSize: 512 }),
      'Download file',
      '512 B',
    ],
  ])('%s, without asking for its bytes', async (_case, record, button, meta) => {
    serve();
    render(<MessageMedia jid={JID} message={record} />);
    expect(screen.getByRole('button', { name: button })).toHaveTextContent(meta);
    if (record.mediaSize !== undefined)
      expect(screen.getByRole('button', { name: button })).not.toHaveTextContent('/');
    expect(screen.getByRole('img', { name: 'File' })).toBeInTheDocument();
    await act(() => Promise.resolve());
    expect(byteCalls()).toEqual([]);
    expect(document.querySelector('img[src], audio[src]')).toBeNull();
  });

  it.each([
    ['the voice player', message({ mediaDuration: 2 })],
    ['the picture', message({ mediaKind: 'image', mediaMime: 'image/png' })],
    ['the file card', message({ mediaKind: 'file', mediaName: 'a.pdf' })],
  ])('%s says nothing of end-to-end encryption: uploads are stored in the clear', async (_case, record) => {
    serve();
    const { container } = render(<MessageMedia jid={JID} message={record} />);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(container.textContent).not.toMatch(/encrypt|end-to-end|e2e|secure/i);
    expect(container.querySelector('[aria-label*="ncrypt"], [title*="ncrypt"]')).toBeNull();
  });
});

describe('saving a file', () => {
  const file = message({ mediaKind: 'file', mediaMime: 'application/pdf', mediaName: 'report.pdf' });

  it.each([
    ['written', () => Promise.resolve(true), 'Saved'],
    ['cancelled in the dialog', () => Promise.resolve(false), ''],
    ['refused by the host', () => Promise.reject(new Error('disk full')), 'Could not save: disk full'],
  ])('shows what happened when the save was %s', async (_case, save, text) => {
    let finish: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => {
      finish = resolve;
    });
    serve(() => gate.then(save));
    render(<MessageMedia jid={JID} message={file} />);
    const button = screen.getByRole('button', { name: 'Download report.pdf' });
    fireEvent.click(button);
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('aria-busy', 'true');
    expect(host.invoke).toHaveBeenCalledWith('client_save_media', {
      jid: JID,
      messageId: 'm1',
      name: 'report.pdf',
    });

    await act(async () => {
      finish();
      await gate;
    });
    await waitFor(() => {
      expect(button).toBeEnabled();
    });
    expect(screen.getByRole('status')).toHaveTextContent(text === '' ? /^$/ : text);
  });
});
