import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { App } from './App';
import { installContextMenuBlocking } from './contextMenu';
import { installGestureBlocking } from './gestures';
import { installLogBridge } from './host/logBridge';
import { installVisibilityTracking } from './visibility';

/** Starts the interface in the page's "root" element. */
export function start(doc: Document = document): Root {
  const container = doc.getElementById('root');
  if (!container) throw new Error('root element missing');
  installLogBridge();
  installGestureBlocking(doc);
  installContextMenuBlocking(doc);
  installVisibilityTracking(doc);
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  return root;
}
