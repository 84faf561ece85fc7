import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MessageText } from './MessageText';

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
});
