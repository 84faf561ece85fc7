import { X } from 'lucide-react';
import {
  useEffect,
  useImperativeHandle,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type Ref,
} from 'react';
import { SEARCH_DEBOUNCE_MS } from '../contacts/NewChatDialog';
import type { MessageSearchHit, SearchIndexProgress } from '../host/clientTypes';
import { clientSearchMessages, clientSearchProgress } from '../host/commands';
import { listen } from '../host/events';
import { errorText } from '../app/text';
import { useClientState } from '../store/react';
import { groupHits, hitDate, movedIndex, shownOrder } from './searchResults';
import './search.css';

export const SEARCH_LIMIT = 100;

export interface SearchBodyProps {
  query: string;
  /** Only this conversation (Ctrl+F in a chat), or every one. */
  scope: string | null;
  onClearScope: () => void;
  onOpen: (hit: MessageSearchHit) => void;
  /** Given the handler of the filter field's keys: Up, Down and Enter move through the hits. */
  keys: Ref<SearchKeys>;
}

export interface SearchKeys {
  onKey: (event: KeyboardEvent<HTMLInputElement>) => void;
}

type Outcome = { query: string; hits: MessageSearchHit[]; at: number } | { failed: string };

function useIndexProgress(): SearchIndexProgress | null {
  const [progress, setProgress] = useState<SearchIndexProgress | null>(null);
  useEffect(() => {
    let live = true;
    const stop = listen('search-index', (next) => {
      setProgress(next);
    });
    clientSearchProgress().then(
      (next) => {
        if (live) setProgress((current) => current ?? next);
      },
      (error: unknown) => {
        console.warn(`[search] progress not available: ${errorText(error, 'no reason given')}`);
      },
    );
    return () => {
      live = false;
      stop();
    };
  }, []);
  return progress;
}

function HitText({ hit }: { hit: MessageSearchHit }) {
  // Plain text pieces: a match is a <mark> around text, never markup taken from the message.
  return (
    <span className="search-hit__text">
      {hit.field === 'mediaName' ? <span className="search-hit__file">File: </span> : null}
      {hit.segments.map((segment, index) =>
        segment.match ? <mark key={index}>{segment.text}</mark> : <span key={index}>{segment.text}</span>,
      )}
    </span>
  );
}

/** The Search section: the local history's matches for the filter text, grouped by conversation. */
export function SearchBody({ query, scope, onClearScope, onOpen, keys }: SearchBodyProps) {
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [active, setActive] = useState(0);
  const progress = useIndexProgress();
  const names = useClientState((state) => state.conversations.byJid);
  const trimmed = query.trim();

  useEffect(() => {
    if (trimmed === '') return undefined;
    let live = true;
    const timer = setTimeout(() => {
      clientSearchMessages(trimmed, scope, SEARCH_LIMIT).then(
        (hits) => {
          if (!live) return;
          setOutcome({ query: trimmed, hits, at: Date.now() });
          setActive(0);
        },
        (error: unknown) => {
          if (live) setOutcome({ failed: errorText(error, 'the search failed') });
        },
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [trimmed, scope]);

  const hits = outcome !== null && 'hits' in outcome ? outcome.hits : null;
  const groups = useMemo(() => groupHits(hits ?? []), [hits]);
  const order = useMemo(() => shownOrder(groups), [groups]);
  const activeHit = order[Math.min(active, order.length - 1)];

  const latest = useRef({ order, active, onOpen });
  useEffect(() => {
    latest.current = { order, active, onOpen };
  });
  useImperativeHandle(
    keys,
    () => ({
      onKey: (event) => {
        const { order: shown, active: index, onOpen: open } = latest.current;
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          setActive(movedIndex(index, event.key, shown.length));
        } else if (event.key === 'Enter') {
          const hit = shown[Math.min(index, shown.length - 1)];
          if (hit !== undefined) {
            event.preventDefault();
            open(hit);
          }
        }
      },
    }),
    [],
  );

  const activeRow = useRef<HTMLLIElement>(null);
  useEffect(() => {
    const row = activeRow.current;
    // Not every engine (the tests' DOM) has it.
    if (row !== null && 'scrollIntoView' in row) row.scrollIntoView({ block: 'nearest' });
  }, [activeHit]);

  const nameOf = (jid: string) => names.get(jid)?.name ?? jid;
  const now = outcome !== null && 'at' in outcome ? outcome.at : 0;
  return (
    <div className="search-body">
      {scope !== null ? (
        <div className="search-scope">
          <span>In {nameOf(scope)}</span>
          <button
            type="button"
            className="icon-button"
            aria-label="Search all conversations"
            title="Search all conversations"
            onClick={onClearScope}
          >
            <X size={12} aria-hidden="true" />
          </button>
        </div>
      ) : null}
      {progress !== null && !progress.complete ? (
        <p className="search-progress" role="status">
          Indexing older messages…{' '}
          {progress.total > 0 ? Math.floor((progress.indexed * 100) / progress.total) : 0}%
        </p>
      ) : null}
      {trimmed === '' ? (
        <p className="search-hint">Type to search your messages. Quotes find an exact phrase.</p>
      ) : outcome !== null && 'failed' in outcome ? (
        <p className="search-hint" role="alert">
          {outcome.failed}
        </p>
      ) : hits !== null && hits.length === 0 ? (
        <p className="search-hint" role="status">
          No messages match “{outcome !== null && 'query' in outcome ? outcome.query : trimmed}”
        </p>
      ) : (
        groups.map((group) => (
          <section key={group.conversation} className="search-group" aria-label={nameOf(group.conversation)}>
            <h3 className="search-group__title">
              <span className="search-group__name">{nameOf(group.conversation)}</span>
              <span className="search-group__jid">{group.conversation}</span>
            </h3>
            <ul
              className="search-group__hits"
              role="listbox"
              aria-label={`Matches in ${nameOf(group.conversation)}`}
            >
              {group.hits.map((hit) => {
                const selected = hit === activeHit;
                return (
                  <li
                    key={hit.id}
                    ref={selected ? activeRow : undefined}
                    role="option"
                    aria-selected={selected}
                    className={selected ? 'search-hit search-hit--active' : 'search-hit'}
                    onClick={() => {
                      setActive(order.indexOf(hit));
                      onOpen(hit);
                    }}
                  >
                    <HitText hit={hit} />
                    <time className="search-hit__date" dateTime={new Date(hit.timestamp).toISOString()}>
                      {hitDate(hit.timestamp, now)}
                    </time>
                  </li>
                );
              })}
            </ul>
          </section>
        ))
      )}
    </div>
  );
}
