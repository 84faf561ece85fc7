// The row above the oldest message: loading, the conversation's beginning, or why older messages did not come.
import type { ScrollBackState } from './scrollBack';

export function ScrollBackRow({ state, onRetry }: { state: ScrollBackState; onRetry: () => void }) {
  if (state.kind === 'idle') return null;
  if (state.kind === 'loading') {
    return (
      <p className="message-list__history" role="status">
        Loading older messages…
      </p>
    );
  }
  if (state.kind === 'beginning') {
    return <p className="message-list__history">Beginning of the conversation</p>;
  }
  return (
    <p className="message-list__history message-list__history--failed" role="alert">
      Older messages could not be loaded: {state.reason}{' '}
      <button type="button" className="message-list__history-retry" onClick={onRetry}>
        Retry
      </button>
    </p>
  );
}
