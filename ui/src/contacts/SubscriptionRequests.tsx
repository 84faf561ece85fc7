import { useState } from 'react';
import { errorText } from './errorText';
import './contacts.css';

export interface SubscriptionRequestsProps {
  /** Bare JIDs asking to see the user's presence, oldest first. */
  requests: string[];
  /** Resolves once the core took the answer; rejects with a readable text. */
  onAnswer: (jid: string, accept: boolean) => Promise<void>;
}

type AnswerState = { phase: 'running' } | { phase: 'answered' } | { phase: 'failed'; text: string };

/** Requests to see the user's presence, each answered with Accept or Decline. */
export function SubscriptionRequests({ requests, onAnswer }: SubscriptionRequestsProps) {
  const [answers, setAnswers] = useState<ReadonlyMap<string, AnswerState>>(new Map());
  const [seenRequests, setSeenRequests] = useState(requests);

  // A JID that left the list forgets its answer, so a later request from it starts fresh.
  if (seenRequests !== requests) {
    setSeenRequests(requests);
    const current = new Set(requests);
    setAnswers((previous) =>
      [...previous.keys()].every((jid) => current.has(jid))
        ? previous
        : new Map([...previous].filter(([jid]) => current.has(jid))),
    );
  }

  const setAnswer = (jid: string, state: AnswerState) => {
    setAnswers((previous) => new Map(previous).set(jid, state));
  };

  // The outcome lands only while the entry still waits for it: a JID that left the list meanwhile
  // stays forgotten.
  const settle = (jid: string, state: AnswerState) => {
    setAnswers((previous) =>
      previous.get(jid)?.phase === 'running' ? new Map(previous).set(jid, state) : previous,
    );
  };

  const answer = (jid: string, accept: boolean) => {
    setAnswer(jid, { phase: 'running' });
    // A callback that throws instead of rejecting still ends as a failure shown on the entry.
    new Promise<void>((resolve) => {
      resolve(onAnswer(jid, accept));
    }).then(
      () => {
        settle(jid, { phase: 'answered' });
      },
      (reason: unknown) => {
        settle(jid, { phase: 'failed', text: errorText(reason) });
      },
    );
  };

  // An answered request is gone for the user even before the owner drops it from the list.
  const open = requests.filter((jid) => answers.get(jid)?.phase !== 'answered');
  if (open.length === 0) return null;

  return (
    <section className="subscription-requests" aria-label="Subscription requests">
      <ul className="subscription-requests__list">
        {open.map((jid) => {
          const state = answers.get(jid);
          const running = state?.phase === 'running';
          return (
            <li key={jid} className="subscription-requests__entry">
              <p className="subscription-requests__text">
                <span className="subscription-requests__jid">{jid}</span> wants to see when you're online
              </p>
              <div className="subscription-requests__actions">
                <button
                  type="button"
                  className="subscription-requests__accept"
                  disabled={running}
                  onClick={() => {
                    answer(jid, true);
                  }}
                >
                  Accept
                </button>
                <button
                  type="button"
                  className="subscription-requests__decline"
                  disabled={running}
                  onClick={() => {
                    answer(jid, false);
                  }}
                >
                  Decline
                </button>
              </div>
              {state?.phase === 'failed' ? (
                <p className="subscription-requests__error" role="alert">
                  {state.text}
                </p>
              ) : null}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
