import { fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { useOutsidePress, type OutsidePressOptions } from './useOutsidePress';

function Guarded({
  onOutside,
  options,
}: {
  onOutside: () => void;
  options?: OutsidePressOptions | undefined;
}) {
  const popup = useRef<HTMLDivElement>(null);
  const anchor = useRef<HTMLButtonElement>(null);
  useOutsidePress([popup, anchor], onOutside, options);
  return (
    <>
      <button ref={anchor} type="button">
        anchor
      </button>
      <div ref={popup}>
        <button type="button">inside</button>
      </div>
      <button
        type="button"
        onPointerDown={(event) => {
          event.stopPropagation();
        }}
      >
        swallows presses
      </button>
      <p>outside</p>
    </>
  );
}

describe('a press outside', () => {
  it.each<[string, OutsidePressOptions | undefined, string, number]>([
    ['outside', undefined, 'outside', 1],
    ['inside', undefined, 'inside', 0],
    ['on the anchor, its own toggle', undefined, 'anchor', 0],
    ['while disabled', { enabled: false }, 'outside', 0],
    ['on something that keeps its presses, heard in the bubble', undefined, 'swallows presses', 0],
    ['on something that keeps its presses, heard in the capture', { capture: true }, 'swallows presses', 1],
  ])('%s', (_case, options, target, calls) => {
    const onOutside = vi.fn();
    render(<Guarded onOutside={onOutside} options={options} />);
    fireEvent.pointerDown(screen.getByText(target));
    expect(onOutside).toHaveBeenCalledTimes(calls);
  });

  it('calls the latest callback and stops listening when unmounted', () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = render(<Guarded onOutside={first} />);
    rerender(<Guarded onOutside={second} />);
    fireEvent.pointerDown(screen.getByText('outside'));
    unmount();
    fireEvent.pointerDown(document.body);
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });
});
