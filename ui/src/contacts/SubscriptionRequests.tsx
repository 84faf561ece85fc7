export interface SubscriptionRequestsProps {
  /** Bare JIDs asking to see the user's presence, oldest first. */
  requests: string[];
  /** Resolves once the core took the answer; rejects with a readable text. */
  onAnswer: (jid: string, accept: boolean) => Promise<void>;
}

// Placeholder with the final signature; the request panel replaces it.
export function SubscriptionRequests({ requests }: SubscriptionRequestsProps) {
  if (requests.length === 0) return null;
  return null;
}
