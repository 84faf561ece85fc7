import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Harness } from './ComposerHarness';
import { composerTestHost, field, press, type } from './composerTestKit';

composerTestHost();

const smileysButton = () => screen.getByRole('button', { name: 'Smileys' });
const picker = () => screen.queryByRole('dialog', { name: 'Смайлы' });
const openPicker = () => {
  fireEvent.click(smileysButton());
  const found = picker();
  if (!found) throw new Error('the picker did not open');
  return found;
};

describe('the smiley picker', () => {
  it('opens with its heading, cells and footer', () => {
    render(<Harness />);
    expect(smileysButton()).toHaveAttribute('title', 'Smileys');
    expect(smileysButton()).toHaveAttribute('aria-expanded', 'false');
    const popup = openPicker();
    expect(smileysButton()).toHaveAttribute('aria-expanded', 'true');
    const cells = within(popup)
      .getAllByRole('button')
      .filter((button) => button.getAttribute('aria-label') !== 'Close');
    expect(cells.map((cell) => [cell.getAttribute('aria-label'), cell.getAttribute('title')])).toEqual([
      [':smile:', 'smile'],
      [':laugh:', 'laugh'],
      [':wink:', 'wink'],
      [':heart:', 'heart'],
      [':cool:', 'cool'],
      [':smile-static:', 'smile-static'],
    ]);
    expect(cells[0]).toHaveFocus();
    expect(within(popup).getByRole('heading', { name: 'Смайлы' })).toHaveAttribute('lang', 'ru');
    expect(within(popup).getByText('Кликните смайл, чтобы вставить в сообщение')).toHaveAttribute(
      'lang',
      'ru',
    );
    expect(within(popup).getByRole('button', { name: 'Close' })).toHaveAttribute('title', 'Close');
  });

  it.each([
    ['at the caret in the middle', 'see you', 4, 4, 'see :heart: you', 11],
    ['in place of a selection', 'see big you', 4, 7, 'see :heart: you', 11],
    ['after a word, with a blank between', 'see', 3, 3, 'see :heart:', 11],
  ])(
    'a pick inserts %s, closes, and leaves the caret after the code',
    (_case, text, start, end, result, caret) => {
      render(<Harness />);
      type(text);
      field().setSelectionRange(start, end);
      fireEvent.click(within(openPicker()).getByRole('button', { name: ':heart:' }));
      expect(field().value).toBe(result);
      expect(field()).toHaveFocus();
      expect([field().selectionStart, field().selectionEnd]).toEqual([caret, caret]);
      expect(picker()).toBeNull();
    },
  );

  it.each([
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
  ])('%s closes it without a pick, focus back in the field', (_case, close) => {
    render(<Harness />);
    type('draft');
    openPicker();
    close();
    expect(picker()).toBeNull();
    expect(field().value).toBe('draft');
    expect(field()).toHaveFocus();
  });

  it('Escape in the picker leaves the reply mode alone', () => {
    render(<Harness />);
    press('reply m1');
    openPicker();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(picker()).toBeNull();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
  });

  it('a press outside closes it', () => {
    render(<Harness />);
    openPicker();
    fireEvent.pointerDown(field());
    expect(picker()).toBeNull();
  });

  it('the button toggles it', () => {
    render(<Harness />);
    openPicker();
    fireEvent.pointerDown(smileysButton());
    fireEvent.click(smileysButton());
    expect(picker()).toBeNull();
  });

  it('Tab stays inside', () => {
    render(<Harness />);
    const popup = openPicker();
    const last = within(popup).getByRole('button', { name: ':smile-static:' });
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(within(popup).getByRole('button', { name: 'Close' })).toHaveFocus();
  });

  it('is disabled with the composer', () => {
    render(<Harness online={false} />);
    expect(smileysButton()).toBeDisabled();
  });
});
