// The update flow's words, in one place so that the components and their tests agree.

export const CHECK_FOR_UPDATES = 'Check for updates';
export const CHECK_FOUND = 'update!';
export const CHECK_NONE = 'up to date';
export const CHECK_FAILED = 'check failed';

export const UPDATE = 'Update';
export const DISMISS = 'Dismiss';
export const COPY = 'Copy';
export const COPIED = 'Copied';

export const DOWNLOADING = 'Downloading…';
export const INSTALLING = 'Installing…';
export const RESTARTING = 'Restarting…';
export const FAILED_PREFIX = 'Update failed: ';

/** What a failure says when the host gave no reason. */
export const NO_REASON = 'no reason given';
export const NO_ANSWER = 'the updater gave no usable answer';

export const downloadingText = (percent: number | null) =>
  percent === null ? DOWNLOADING : `${DOWNLOADING} ${percent}%`;
