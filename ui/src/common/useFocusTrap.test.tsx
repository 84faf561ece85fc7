import { fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { useFocusTrap, type FocusTrapOptions } from './useFocusTrap';

function Trap({ restore, autofocus = false }: Pick<FocusTrapOptions, 'restore'> & { autofocus?: boolean }) {
  const root = useRef<HTMLDivElement>(null);
  return <TrapBody root={root} restore={restore} autofocus={autofocus} />;
}

function TrapBody({
  root,
  restore,
  opener,
  autofocus,
}: FocusTrapOptions & { root: React.RefObject<HTMLDivElement | null>; autofocus: boolean }) {
  const onKeyDown = useFocusTrap(root, { restore, opener });
  return (
    <div ref={root} tabIndex={-1} onKeyDown={onKeyDown} data-testid="trap">
      <button type="button">first</button>
      <button type="button" tabIndex={-1}>
        roving
      </button>
      <button type="button" disabled>
        disabled
      </button>
      <button type="button" data-autofocus={autofocus ? true : undefined}>
        middle
      </button>
      <button type="button">last</button>
    </div>
  );
}

/** "toggle" opens and closes the trap without taking the keyboard; "elsewhere" can take it meanwhile. */
function Toggle({ restore }: Pick<FocusTrapOptions, 'restore'>) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button
        ref={opener}
        type="button"
        onClick={() => {
          setOpen(!open);
        }}
      >
        toggle
      </button>
      <button type="button">elsewhere</button>
      {open ? <TrapBody root={root} restore={restore} opener={opener} autofocus={false} /> : null}
    </>
  );
}

const button = (name: string) => screen.getByRole('button', { name });
const tab = (shiftKey = false) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Tab', shiftKey });

describe('the focus trap', () => {
  it.each([
    ['the first tabbable element', false, 'first'],
    ['the element marked data-autofocus', true, 'middle'],
  ])('moves the keyboard in, to %s', (_case, autofocus, focused) => {
    render(<Trap restore="none" autofocus={autofocus} />);
    expect(button(focused)).toHaveFocus();
  });

  it.each<[string, string, boolean, string]>([
    ['Tab on the last', 'last', false, 'first'],
    ['Shift+Tab on the first', 'first', true, 'last'],
    ['Shift+Tab on the trap itself', 'trap', true, 'last'],
  ])('cycles inside, skipping what Tab never stops at: %s', (_case, from, shiftKey, to) => {
    render(<Trap restore="none" />);
    (from === 'trap' ? screen.getByTestId('trap') : button(from)).focus();
    tab(shiftKey);
    expect(button(to)).toHaveFocus();
  });

  it('leaves a Tab between its ends to the browser', () => {
    render(<Trap restore="none" />);
    button('first').focus();
    const event = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    button('first').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });

  it.each<[string, FocusTrapOptions['restore'], 'before' | 'inside' | 'after', string | null]>([
    ['back to what had it before', 'previous', 'before', 'elsewhere'],
    ['to the opener when it was left nowhere', 'opener', 'inside', 'toggle'],
    ['where the user put it meanwhile', 'opener', 'after', 'elsewhere'],
    ['nowhere when the owner decides', 'none', 'inside', null],
  ])('on close the keyboard goes %s', (_case, restore, focusAt, expected) => {
    render(<Toggle restore={restore} />);
    if (focusAt === 'before') button('elsewhere').focus();
    fireEvent.click(button('toggle'));
    expect(button('first')).toHaveFocus();
    if (focusAt === 'after') button('elsewhere').focus();
    fireEvent.click(button('toggle'));
    expect(expected === null ? document.body : button(expected)).toHaveFocus();
  });
});
