import { afterEach, describe, expect, it } from 'vitest';
import { HIDDEN_WINDOW_CLASS, installVisibilityTracking } from './visibility';

function setVisibility(state: DocumentVisibilityState): void {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
  document.dispatchEvent(new Event('visibilitychange'));
}

const rootIsMarkedHidden = () => document.documentElement.classList.contains(HIDDEN_WINDOW_CLASS);

describe('installVisibilityTracking', () => {
  let remove: () => void = () => {};
  afterEach(() => {
    remove();
    Reflect.deleteProperty(document, 'visibilityState');
  });

  it('marks the root while the page is hidden and unmarks it when the window comes back', () => {
    remove = installVisibilityTracking();
    expect(rootIsMarkedHidden()).toBe(false);
    setVisibility('hidden');
    expect(rootIsMarkedHidden()).toBe(true);
    setVisibility('visible');
    expect(rootIsMarkedHidden()).toBe(false);
  });

  it('marks a page that is already hidden when tracking starts', () => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    remove = installVisibilityTracking();
    expect(rootIsMarkedHidden()).toBe(true);
  });

  it('drops the mark and stops following the page on removal', () => {
    remove = installVisibilityTracking();
    setVisibility('hidden');
    remove();
    expect(rootIsMarkedHidden()).toBe(false);
    setVisibility('hidden');
    expect(rootIsMarkedHidden()).toBe(false);
  });
});
