import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMedia, type FakeMedia, type MediaSetup } from '../../media/recorderTestKit';
import { Harness } from './ComposerHarness';
import { uploadsReceived } from '../../test/uploadScheme';
import { ANNA, BORIS, STAGED, composerTestHost, field, press, settle, type } from './composerTestKit';
import { MICROPHONE_FAILED, VOICE_SEND_FAILED } from './useVoiceNote';

const host = composerTestHost();
let media: FakeMedia;

function withMedia(setup: MediaSetup = {}) {
  media.restore();
  media = installMedia({ reportedMime: 'audio/mp4', ...setup });
  return media;
}

beforeEach(() => {
  media = installMedia({ reportedMime: 'audio/mp4' });
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'performance'] });
});

afterEach(() => {
  vi.useRealTimers();
  media.restore();
});

const pill = () => screen.queryByTestId('recording-pill');
const voiceEntry = () => screen.getByRole('menuitem', { name: 'Voice message' });
const voiceSends = () =>
  host()
    .sends()
    .filter(([command]) => command === 'client_send_staged_voice');

/** The recording is handed over as a request body, which takes a few turns of the event loop. */
const TURNS = 20;

async function voiceSent() {
  for (let turn = 0; turn < TURNS && voiceSends().length === 0; turn += 1) await settle();
  expect(voiceSends()).toHaveLength(1);
}

/** As long as a send would take to show, so that "nothing was sent" means it. */
async function drain() {
  for (let turn = 0; turn < TURNS; turn += 1) await settle();
}

async function startFromMenu() {
  press('Attach');
  fireEvent.click(voiceEntry());
  await settle();
}

function speak(milliseconds: number) {
  act(() => {
    vi.advanceTimersByTime(milliseconds);
  });
}

const stopBy = {
  'the pill’s Send voice': () => {
    press('Send voice');
  },
  'the menu entry again': () => {
    press('Attach');
    fireEvent.click(voiceEntry());
  },
};

describe('recording a voice note', () => {
  it.each(Object.entries(stopBy))(
    'started from the menu and stopped with %s, sends the take with the recorder’s type and leaves the text alone',
    async (_case, stop) => {
      render(<Harness />);
      type('half a thought');
      await startFromMenu();
      expect(screen.queryByRole('menu')).toBeNull();
      expect(within(pill() as HTMLElement).getByText('0s')).toBeInTheDocument();
      expect(screen.getByRole('button', { name: 'Send voice' })).toHaveFocus();
      speak(1400);
      expect(within(pill() as HTMLElement).getByText('1s')).toBeInTheDocument();
      stop();
      expect(pill()).toBeNull();
      expect(field()).toHaveFocus();
      await voiceSent();
      expect(voiceSends()).toEqual([
        ['client_send_staged_voice', { jid: ANNA, token: STAGED, mime: 'audio/mp4', durationSeconds: 1 }],
      ]);
      expect(uploadsReceived().map(({ token, bytes }) => [token, new TextDecoder().decode(bytes)])).toEqual([
        [STAGED, 'voice'],
      ]);
      expect(media.live()).toBe(0);
      host().pending[0]?.resolve('v1');
      await settle();
      expect(field().value).toBe('half a thought');
      expect(screen.queryByRole('alert')).toBeNull();
    },
  );

  it.each<[string, () => void]>([
    ['Cancel', () => press('Cancel recording')],
    ['a take too short to keep', () => press('Send voice')],
  ])('%s sends nothing, says nothing and lets the microphone go', async (_case, end) => {
    render(<Harness />);
    await startFromMenu();
    speak(500);
    end();
    await drain();
    expect(pill()).toBeNull();
    expect(voiceSends()).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(media.live()).toBe(0);
  });

  it('is not offered offline', async () => {
    render(<Harness online={false} />);
    press('Attach');
    expect(voiceEntry()).toHaveAttribute('aria-disabled', 'true');
    fireEvent.click(voiceEntry());
    await settle();
    expect(media.tracks).toEqual([]);
    expect(pill()).toBeNull();
  });

  it('that loses the connection waits to be sent until it is back', async () => {
    const { rerender } = render(<Harness />);
    await startFromMenu();
    speak(2000);
    rerender(<Harness online={false} />);
    expect(screen.getByRole('button', { name: 'Send voice' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel recording' })).toBeEnabled();
    rerender(<Harness />);
    press('Send voice');
    await voiceSent();
  });

  it('opens one microphone when the entry is chosen again while it is being granted', async () => {
    const prompt = media.holdPermission();
    render(<Harness />);
    press('Attach');
    fireEvent.click(voiceEntry());
    press('Attach');
    fireEvent.click(voiceEntry());
    prompt.grant();
    await settle();
    expect(media.tracks).toHaveLength(1);
    expect(pill()).not.toBeNull();
  });
});

describe('voice failures', () => {
  it.each<[string, MediaSetup, string, string | null]>([
    ['a refused microphone', { refusal: new Error('Permission denied') }, 'Permission denied', null],
    ['a refusal without a reason', { refusal: new Error('') }, MICROPHONE_FAILED, 'ru'],
    [
      'a window without media devices',
      { noMediaDevices: true },
      'Voice recording is unavailable: this window has no access to media devices.',
      null,
    ],
  ])('%s is shown and nothing records', async (_case, setup, shown, lang) => {
    withMedia(setup);
    render(<Harness />);
    await startFromMenu();
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent(shown);
    const text = within(alert).getByText(shown);
    if (lang === null) expect(text).not.toHaveAttribute('lang');
    else expect(text).toHaveAttribute('lang', lang);
    expect(pill()).toBeNull();
    expect(media.live()).toBe(0);
  });

  it.each([
    ['the core’s text', 'no key for the peer', 'no key for the peer'],
    ['the fallback', '', VOICE_SEND_FAILED],
  ])('a failed send shows %s', async (_case, reason, shown) => {
    render(<Harness />);
    await startFromMenu();
    speak(1500);
    press('Send voice');
    await voiceSent();
    host().pending[0]?.reject(new Error(reason));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
  });

  it('a new take clears the last error', async () => {
    withMedia({ refusal: new Error('Permission denied') });
    render(<Harness />);
    await startFromMenu();
    expect(screen.getByRole('alert')).toBeInTheDocument();
    withMedia();
    await startFromMenu();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(pill()).not.toBeNull();
  });
});

describe('leaving the conversation', () => {
  it.each<[string, (view: ReturnType<typeof render>) => void]>([
    [
      'closing the chat',
      (view) => {
        view.unmount();
      },
    ],
    [
      'switching to another chat',
      (view) => {
        view.rerender(<Harness jid={BORIS} />);
      },
    ],
  ])('%s cancels the take: nothing is sent, the microphone is let go', async (_case, leave) => {
    const view = render(<Harness />);
    await startFromMenu();
    speak(3000);
    leave(view);
    await drain();
    expect(voiceSends()).toEqual([]);
    expect(media.live()).toBe(0);
    expect(pill()).toBeNull();
  });

  it('while the microphone is being granted lets it go once granted', async () => {
    const prompt = media.holdPermission();
    const view = render(<Harness />);
    press('Attach');
    fireEvent.click(voiceEntry());
    view.unmount();
    prompt.grant();
    await settle();
    expect(media.tracks).toHaveLength(1);
    expect(media.live()).toBe(0);
    expect(media.recorders).toEqual([]);
  });

  it('after Send voice still sends the note', async () => {
    const view = render(<Harness />);
    await startFromMenu();
    speak(1500);
    press('Send voice');
    view.unmount();
    await voiceSent();
  });
});
