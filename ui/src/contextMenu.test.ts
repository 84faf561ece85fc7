import { afterEach, describe, expect, it } from 'vitest';
import { installContextMenuBlocking } from './contextMenu';

describe('the right-click outside the program’s own menus', () => {
  let remove = () => {};
  afterEach(() => {
    remove();
    document.body.innerHTML = '';
  });

  it.each([
    ['a paragraph', '<p id="target">text</p>', true],
    ['a button', '<button id="target">Send</button>', true],
    ['a link', '<a id="target" href="https://example.org">x</a>', true],
    ['a checkbox', '<input id="target" type="checkbox">', true],
    ['a text field', '<textarea id="target"></textarea>', false],
    ['a search field', '<input id="target" type="search">', false],
  ])('on %s: browser menu blocked %s', (_case, html, blocked) => {
    document.body.innerHTML = html;
    remove = installContextMenuBlocking(document);
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById('target')?.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(blocked);
  });
});
