import type { SearchResult } from '../host/clientTypes';

export interface NewChatDialogProps {
  /** Resolves with the directory's users; rejects when the search itself failed. */
  search: (query: string) => Promise<SearchResult[]>;
  /** A result was chosen: open the chat (the dialog closes itself through onClose). */
  onOpen: (result: SearchResult) => void;
  onClose: () => void;
}

// Placeholder with the final signature; the New chat dialog replaces it.
export function NewChatDialog({ onClose }: NewChatDialogProps) {
  return (
    <button type="button" onClick={onClose}>
      Close
    </button>
  );
}
