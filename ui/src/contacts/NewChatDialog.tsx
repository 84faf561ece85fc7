import { LoaderCircle, Search } from 'lucide-react';
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { Modal } from '../common/Modal';
import type { SearchResult } from '../host/clientTypes';
import { errorText } from './errorText';
import './contacts.css';

export interface NewChatDialogProps {
  /** Resolves with the directory's users; rejects when the search itself failed. */
  search: (query: string) => Promise<SearchResult[]>;
  /** A result was chosen: open the chat (the dialog closes itself through onClose). */
  onOpen: (result: SearchResult) => void;
  onClose: () => void;
}

/** Typing pauses this long before a search goes out. */
export const SEARCH_DEBOUNCE_MS = 250;

function avatarLetter(name: string): string {
  const first = Array.from(name)[0];
  return first === undefined ? '?' : first.toUpperCase();
}

/** Moves focus between the result buttons with the arrow keys; from the field down into the results. */
function moveFocus(list: HTMLElement | null, from: EventTarget, step: 1 | -1, field: HTMLElement | null) {
  const buttons = list ? [...list.querySelectorAll<HTMLButtonElement>('button')] : [];
  const index = buttons.indexOf(from as HTMLButtonElement);
  if (index === -1) {
    if (step === 1) buttons[0]?.focus();
    return;
  }
  const next = index + step;
  if (next < 0) field?.focus();
  else buttons[Math.min(next, buttons.length - 1)]?.focus();
}

export function NewChatDialog({ search, onOpen, onClose }: NewChatDialogProps) {
  const titleId = useId();
  const [text, setText] = useState('');
  const [touched, setTouched] = useState(false);
  const [loading, setLoading] = useState(false);
  const [results, setResults] = useState<SearchResult[]>([]);
  const [failure, setFailure] = useState<string | null>(null);

  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Every run and every close takes the next number; a reply counts only while its number is the latest.
  const sequence = useRef(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);

  const stop = () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    sequence.current += 1;
  };

  useEffect(() => {
    const input = field.current;
    if (input) input.setSelectionRange(input.value.length, input.value.length);
    // A dialog taken away by its owner drops its pending search and any reply in flight.
    return stop;
  }, []);

  const run = (query: string) => {
    sequence.current += 1;
    const run = sequence.current;
    if (query.trim() === '') {
      setResults([]);
      setFailure(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    new Promise<SearchResult[]>((resolve) => {
      resolve(search(query));
    }).then(
      (found) => {
        if (run !== sequence.current) return;
        setResults(found);
        setFailure(null);
        setLoading(false);
      },
      (reason: unknown) => {
        if (run !== sequence.current) return;
        setResults([]);
        setFailure(errorText(reason));
        setLoading(false);
      },
    );
  };

  const close = () => {
    stop();
    onClose();
  };

  const onChange = (value: string) => {
    setText(value);
    setTouched(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      run(value);
    }, SEARCH_DEBOUNCE_MS);
  };

  const choose = (result: SearchResult) => {
    onOpen(result);
    close();
  };

  const onFieldKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'ArrowDown') return;
    event.preventDefault();
    moveFocus(list.current, event.currentTarget, 1, field.current);
  };

  const onResultKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    moveFocus(list.current, event.currentTarget, event.key === 'ArrowDown' ? 1 : -1, field.current);
  };

  const asked = touched && text.trim() !== '';
  let body;
  if (loading) {
    body = (
      <p className="new-chat__note" role="status">
        <LoaderCircle className="new-chat__spinner" size={16} aria-hidden="true" />
        Searching…
      </p>
    );
  } else if (asked && results.length > 0) {
    body = (
      <ul ref={list} className="new-chat__results" aria-label="Users found">
        {results.map((result, index) => (
          // The directory may list one user twice; the position keeps the keys apart.
          <li key={`${String(index)}:${result.jid}`}>
            <button
              type="button"
              className="new-chat__result"
              onClick={() => {
                choose(result);
              }}
              onKeyDown={onResultKeyDown}
            >
              <span className="new-chat__avatar" aria-hidden="true">
                {avatarLetter(result.name)}
              </span>
              <span className="new-chat__who">
                <span className="new-chat__name">{result.name}</span>
                <span className="new-chat__jid">{result.jid}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    );
  } else if (asked && failure !== null) {
    body = (
      <p className="new-chat__note new-chat__note--error" role="alert">
        {`Search failed: ${failure}`}
      </p>
    );
  } else if (asked) {
    body = (
      <p className="new-chat__note" role="status">
        No users found.
      </p>
    );
  } else {
    body = (
      <p className="new-chat__note" role="status">
        Type to search for a user.
      </p>
    );
  }

  return (
    <Modal labelledBy={titleId} onClose={close} className="new-chat">
      <header className="new-chat__header">
        <h2 id={titleId} className="new-chat__title">
          New chat
        </h2>
        <button type="button" className="new-chat__close" title="Close" aria-label="Close" onClick={close}>
          ✕
        </button>
      </header>
      <div className="new-chat__search">
        <Search className="new-chat__magnifier" size={16} aria-hidden="true" />
        <input
          ref={field}
          data-autofocus
          className="new-chat__field"
          type="text"
          value={text}
          placeholder="Search users…"
          aria-label="Search users"
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => {
            onChange(event.target.value);
          }}
          onKeyDown={onFieldKeyDown}
        />
      </div>
      <div className="new-chat__body">{body}</div>
    </Modal>
  );
}
