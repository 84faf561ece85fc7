import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { MessageText } from './MessageText';
import { FOLD_CHARACTERS, FOLD_LINES } from './text';

describe('MessageText', () => {
  it('draws a known code as a named smiley picture', () => {
    const { container } = render(<MessageText text="see you :wink:" />);
    const svg = screen.getByRole('img', { name: ':wink:' });
    expect(svg).toHaveClass('smiley');
    expect(svg).toHaveAttribute('data-smiley', 'wink');
    expect(svg).toHaveAttribute('viewBox', '0 0 10 10');
    expect(svg).toHaveAttribute('shape-rendering', 'crispEdges');
    expect(svg.querySelector('title')?.textContent).toBe(':wink:');
    expect(container.textContent).toBe('see you :wink:');
  });

  it.each([
    [
      'a code in a link stays part of the link',
      'https://example.com/:smile:/x',
      'https://example.com/:smile:/x',
      0,
    ],
    ['a code after a link is drawn', 'look https://example.com/a :smile:', 'https://example.com/a', 1],
    ['a code before a link is drawn', ':heart: mailto:anna@example.com', 'mailto:anna@example.com', 1],
  ])('%s', (_case, text, link, smileys) => {
    const { container } = render(<MessageText text={text} />);
    expect(screen.getByRole('link')).toHaveTextContent(link);
    expect(container.querySelectorAll('svg.smiley')).toHaveLength(smileys);
  });

  it('leaves unknown and glued codes as text', () => {
    const { container } = render(<MessageText text=":nope: abc:smile: :Smile:" />);
    expect(container.querySelector('svg')).toBeNull();
    expect(container.textContent).toBe(':nope: abc:smile: :Smile:');
  });

  it.each([
    ['a long body', 'https://x' + ')'.repeat(10 * FOLD_CHARACTERS), FOLD_CHARACTERS],
    ['a body of many lines', 'line\n'.repeat(5 * FOLD_LINES), 'line\n'.repeat(FOLD_LINES - 1).length + 4],
  ])('%s shows its beginning and unfolds step by step', async (_case, text, first) => {
    const { container } = render(<MessageText text={text} />);
    const shown = () => container.textContent.replace(/…Show more$/u, '');
    expect(shown()).toBe(text.slice(0, first));
    await userEvent.click(screen.getByRole('button', { name: 'Show more' }));
    expect(shown().length).toBeGreaterThan(first);
    expect(text.startsWith(shown())).toBe(true);
    while (screen.queryByRole('button', { name: 'Show more' }))
      await userEvent.click(screen.getByRole('button', { name: 'Show more' }));
    expect(container.textContent).toBe(text);
  });

  it('shows a short body whole, with nothing to unfold', () => {
    const text = 'a'.repeat(FOLD_CHARACTERS);
    const { container } = render(<MessageText text={text} />);
    expect(container.textContent).toBe(text);
    expect(screen.queryByRole('button')).toBeNull();
  });
});
