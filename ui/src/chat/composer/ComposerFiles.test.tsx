import { act, fireEvent, render, screen } from '@testing-library/react';
import { createRef } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { ComposerHandle } from '../contracts';
import { FILE_SEND_FAILED } from './Composer';
import { Harness } from './ComposerHarness';
import {
  createObjectURL,
  enter,
  field,
  paper,
  picture,
  press,
  revokeObjectURL,
  composerTestHost,
  settle,
  type,
} from './composerTestKit';
const host = composerTestHost();

describe('the attach menu', () => {
  it('opens on the first usable entry, moves with the arrows and closes with Escape on its button', () => {
    render(<Harness />);
    press('Attach');
    const voice = screen.getByRole('menuitem', { name: /Voice message/ });
    const image = screen.getByRole('menuitem', { name: /Image/ });
    const file = screen.getByRole('menuitem', { name: /File/ });
    expect(voice).toHaveAttribute('aria-disabled', 'false');
    expect(voice).toHaveAttribute('title', 'Записать голосовое сообщение');
    expect(image).toHaveAttribute('title', 'Отправить изображение');
    expect(file).toHaveAttribute('title', 'Отправить файл');
    expect(screen.getByRole('menu')).toHaveTextContent('Attachments are uploaded to the server unencrypted');
    expect(voice).toHaveFocus();
    fireEvent.keyDown(voice, { key: 'ArrowDown' });
    expect(image).toHaveFocus();
    fireEvent.keyDown(image, { key: 'ArrowDown' });
    expect(file).toHaveFocus();
    fireEvent.keyDown(file, { key: 'ArrowDown' });
    expect(voice).toHaveFocus();
    fireEvent.keyDown(voice, { key: 'ArrowUp' });
    expect(file).toHaveFocus();
    fireEvent.keyDown(file, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByRole('button', { name: 'Attach' })).toHaveFocus();
  });

  it('closes on a click outside', () => {
    render(<Harness />);
    press('Attach');
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('offers no files offline', () => {
    render(<Harness online={false} />);
    press('Attach');
    fireEvent.click(screen.getByRole('menuitem', { name: /Image/ }));
    expect(screen.getByRole('menuitem', { name: /Image/ })).toHaveAttribute('aria-disabled', 'true');
    expect(screen.getByRole('menu')).toBeInTheDocument();
  });

  it.each([
    ['Image', 'image/*'],
    ['File', ''],
  ])(
    '%s opens the chooser (accept "%s"), stages the choice and resets for the same file',
    (entry, accept) => {
      const click = vi.spyOn(HTMLInputElement.prototype, 'click').mockImplementation(() => undefined);
      const { container } = render(<Harness />);
      press('Attach');
      fireEvent.click(screen.getByRole('menuitem', { name: new RegExp(entry) }));
      const chooser = container.querySelector<HTMLInputElement>('input[type="file"]');
      expect(chooser?.accept).toBe(accept);
      expect(click).toHaveBeenCalledTimes(1);
      expect(screen.queryByRole('menu')).toBeNull();
      if (chooser) fireEvent.change(chooser, { target: { files: [picture()] } });
      expect(screen.getByText('cat.png')).toBeInTheDocument();
      expect(chooser?.value).toBe('');
      click.mockRestore();
    },
  );
});

describe('pasting', () => {
  it.each([
    ['text alone', 'hello', [] as File[], false],
    ['text beside a picture of it', 'A1\tB1', [picture()], false],
    ['a picture alone', '', [picture()], true],
  ])('%s: staged %s', (_case, text, files, staged) => {
    render(<Harness />);
    const kept = fireEvent.paste(field(), {
      clipboardData: { getData: (kind: string) => (kind === 'text/plain' ? text : ''), files },
    });
    expect(kept).toBe(!staged);
    expect(screen.queryByRole('group', { name: 'Attachment' }) !== null).toBe(staged);
  });
});

describe('a staged file', () => {
  it('shows a picture’s thumbnail, name and size, and gives its URL back when removed', () => {
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} />);
    act(() => {
      handle.current?.stageFile(picture());
    });
    const thumbnail = screen.getByRole('group', { name: 'Attachment' }).querySelector('img');
    expect(thumbnail).toHaveAttribute('src', 'blob:preview-1');
    expect(thumbnail).toHaveAttribute('width', '40');
    expect(thumbnail).toHaveAttribute('decoding', 'async');
    expect(screen.getByText('2.0 KB')).toBeInTheDocument();
    press('Remove attachment');
    expect(screen.queryByRole('group', { name: 'Attachment' })).toBeNull();
    expect(revokeObjectURL).toHaveBeenCalledWith('blob:preview-1');
  });

  it('gives the URL back when the chat closes', () => {
    const handle = createRef<ComposerHandle>();
    const { unmount } = render(<Harness handle={handle} />);
    act(() => {
      handle.current?.stageFile(picture());
    });
    unmount();
    expect(revokeObjectURL).toHaveBeenCalledWith('blob:preview-1');
  });

  it('of another kind shows an icon and a name without reordering marks', () => {
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} />);
    act(() => {
      handle.current?.stageFile(paper());
    });
    expect(createObjectURL).not.toHaveBeenCalled();
    expect(screen.getByText('reportfdp.exe')).toBeInTheDocument();
  });

  it.each([
    ['with a caption', ' look at this ', 'look at this'],
    ['alone', '', null],
  ])('goes %s to the view, and success clears the file and the text', async (_case, text, caption) => {
    const onSendFile = vi.fn<(file: File, caption: string | null) => Promise<void>>(() => Promise.resolve());
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} onSendFile={onSendFile} />);
    const file = picture();
    act(() => {
      handle.current?.stageFile(file);
    });
    type(text);
    enter();
    expect(onSendFile).toHaveBeenCalledWith(file, caption);
    await settle();
    expect(screen.queryByRole('group', { name: 'Attachment' })).toBeNull();
    expect(field().value).toBe('');
    expect(host().sends()).toEqual([]);
  });

  it.each([
    ['the core’s text', new Error('upload slot refused'), 'upload slot refused'],
    ['the fallback', new Error(''), FILE_SEND_FAILED],
  ])('that fails keeps the file and the text and shows %s', async (_case, failure, shown) => {
    const onSendFile = vi.fn(() => Promise.reject(failure));
    const handle = createRef<ComposerHandle>();
    render(<Harness handle={handle} onSendFile={onSendFile} />);
    act(() => {
      handle.current?.stageFile(picture());
    });
    type('caption');
    enter();
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(shown);
    expect(screen.getByText('cat.png')).toBeInTheDocument();
    expect(field().value).toBe('caption');
  });
});
