import type { KeyboardEvent } from 'react';
import { escapeAction, type ComposerMode } from './composerRules';

export interface ComposerEscapeInput {
  menuOpen: boolean;
  closeMenu: () => void;
  mode: ComposerMode;
  /** A staged file that can still be taken back (no upload running). */
  removableFile: boolean;
  unstage: () => void;
  onClearTargets: () => void;
}

/** Escape goes to the innermost open thing; only when nothing here is open does the layout see it. */
export function useComposerEscape(
  input: ComposerEscapeInput,
): (event: KeyboardEvent<HTMLDivElement>) => void {
  const { menuOpen, closeMenu, mode, removableFile, unstage, onClearTargets } = input;
  return (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented) return;
    const action = escapeAction({ menuOpen, mode, staged: removableFile });
    if (action === 'pass') return;
    event.preventDefault();
    event.stopPropagation();
    if (action === 'close-menu') closeMenu();
    else if (action === 'unstage') unstage();
    else onClearTargets();
  };
}
