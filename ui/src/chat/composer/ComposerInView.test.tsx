// The composer inside the real chat view: what the view hands it reaches the core.
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../app/testHost';
import { installMedia, type FakeMedia } from '../../media/recorderTestKit';
import { uploadsReceived } from '../../test/uploadScheme';
import { BOB, renderChat, settle } from '../testView';

vi.mock('../list/MessageList', () => import('../testDoubles'));

let media: FakeMedia;

beforeEach(() => {
  media = installMedia({ reportedMime: 'audio/mp4' });
  Object.assign(URL, { createObjectURL: () => 'blob:preview', revokeObjectURL: () => undefined });
});

afterEach(() => {
  media.restore();
  delete window.veltra;
});

const field = () => screen.getByRole<HTMLTextAreaElement>('textbox', { name: 'Message text' });
const chip = () => screen.queryByRole('group', { name: 'Attachment' });

function paste(file: File) {
  fireEvent.paste(field(), { clipboardData: { getData: () => '', files: [file] } });
}

/** Reading the file is the platform's work and takes a few turns of the event loop. */
async function turns(done: () => boolean) {
  for (let turn = 0; turn < 20 && !done(); turn += 1) await settle();
}

describe('a file sent from the chat view', () => {
  it('reaches the core with its caption, and the field and the chip empty', async () => {
    const { fake } = await renderChat({
      answers: { client_stage_media: () => 'staged-9', client_send_staged_media: () => 'm9' },
    });
    paste(new File(['png!'], 'cat.png', { type: 'image/png' }));
    fireEvent.change(field(), { target: { value: '  the cat ' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await turns(() => chip() === null);
    expect(fake.callsOf('client_send_staged_media')).toEqual([
      { jid: BOB, kind: 'image', token: 'staged-9', mime: 'image/png', name: 'cat.png', caption: 'the cat' },
    ]);
    expect(uploadsReceived().map(({ token, bytes }) => [token, new TextDecoder().decode(bytes)])).toEqual([
      ['staged-9', 'png!'],
    ]);
    expect(chip()).toBeNull();
    expect(field().value).toBe('');
  });

  it.each([
    [
      'the core refuses',
      new File(['x'], 'a.txt', { type: 'text/plain' }),
      'upload and inline both impossible',
    ],
    [
      'it is too large',
      Object.defineProperty(new File(['x'], 'film.mkv'), 'size', { value: 33 * 1024 * 1024 }),
      'film.mkv is too large to send (33 MB); the limit is 32 MB.',
    ],
  ])('keeps the staged file and the text when %s', async (_case, file, shown) => {
    await renderChat({
      answers: {
        client_stage_media: () => 'staged-9',
        client_send_staged_media: () => {
          throw new Error('upload and inline both impossible');
        },
      },
    });
    paste(file);
    fireEvent.change(field(), { target: { value: 'caption' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await turns(() => screen.queryByRole('alert') !== null);
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
    expect(chip()).not.toBeNull();
    expect(field().value).toBe('caption');
  });

  it('holds Image and File back while it is on its way, not Voice', async () => {
    const answer = deferred<string>();
    await renderChat({
      answers: { client_stage_media: () => 'staged-9', client_send_staged_media: () => answer.promise },
    });
    paste(new File(['x'], 'a.txt', { type: 'text/plain' }));
    fireEvent.keyDown(field(), { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'Attach' }));
    const entry = (name: string) => screen.getByRole('menuitem', { name });
    expect(entry('Image')).toHaveAttribute('aria-disabled', 'true');
    expect(entry('File')).toHaveAttribute('aria-disabled', 'true');
    expect(entry('Voice message')).toHaveAttribute('aria-disabled', 'false');
    expect(screen.getByRole('button', { name: 'Remove attachment' })).toBeDisabled();
    await act(async () => {
      answer.resolve('m9');
      await answer.promise;
    });
    await turns(() => chip() === null);
    expect(entry('Image')).toHaveAttribute('aria-disabled', 'false');
  });
});

describe('closing the chat view while recording', () => {
  it('cancels the take: nothing is sent and the microphone is let go', async () => {
    const { fake } = await renderChat();
    fireEvent.click(screen.getByRole('button', { name: 'Attach' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Voice message' }));
    await settle();
    expect(screen.getByTestId('recording-pill')).toBeInTheDocument();
    expect(media.live()).toBe(1);
    cleanup();
    for (let turn = 0; turn < 20; turn += 1) await settle();
    expect(fake.callsOf('client_send_voice')).toEqual([]);
    expect(media.live()).toBe(0);
  });
});
