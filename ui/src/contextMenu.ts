/** Text fields keep the menu the window gives them (cut, copy, paste, spelling). */
function isTextField(target: EventTarget | null): boolean {
  return (
    target instanceof Element &&
    target.closest(
      'textarea, input:not([type=checkbox]):not([type=radio]):not([type=button]), [contenteditable]',
    ) !== null
  );
}

/**
 * A right-click opens only the program's own menus (a message's, drawn by its list); anywhere else the
 * browser's menu (Back, Reload…) never appears. Returns a function that removes the listener.
 */
export function installContextMenuBlocking(doc: Document = document): () => void {
  const onContextMenu = (event: MouseEvent) => {
    if (!isTextField(event.target)) event.preventDefault();
  };
  doc.addEventListener('contextmenu', onContextMenu);
  return () => {
    doc.removeEventListener('contextmenu', onContextMenu);
  };
}
