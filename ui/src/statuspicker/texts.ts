/** The one line an offline popup shows. */
export const OFFLINE_NOTE = 'Offline — your choice is announced when you are online.';

/** Shown when a failed call brings no text of its own. */
export const FAILED_FALLBACK = 'Could not change the status';
