// Keeping a chat at its newest message while its rows are still being measured, and letting go as soon
// as the user scrolls. Pure decisions over a small state; the list performs the scrolling they ask for.

/** Height assumed for a row not yet measured. */
export const ROW_ESTIMATE_PX = 56;
/** A content height this much below the last one observed is a real change, not rounding. */
export const SHRINK_SLACK_PX = 16;
/** The bottom counts as in view within this distance. */
export const BOTTOM_SLACK_PX = 8;
/** Settles in a row that found nothing to correct before sticking ends. */
export const SETTLED_AFTER = 2;
/** Settles (one a frame) after which the list lets go even if its rows keep changing: about two seconds. */
export const MAX_SETTLES = 120;

export interface StickState {
  /** The user scrolled away from the bottom; cleared when the bottom is back in view. */
  userScrolled: boolean;
  /** The conversation being held at the bottom, or null. */
  stickTarget: string | null;
  lastJid: string | null;
  lastLastId: string | null;
  lastCount: number;
  observedHeight: number;
  settleCount: number;
  /** Settles since sticking started. */
  settles: number;
  largestHeight: number;
  /** Scroll position at the last scroll event, to tell which way a scroll went. */
  lastScrollTop: number;
}

export interface Geometry {
  /** The scroll region's content height. */
  contentHeight: number;
  scrollTop: number;
  /** The visible height of the region. */
  viewHeight: number;
}

export const INITIAL_STICK_STATE: StickState = {
  userScrolled: false,
  stickTarget: null,
  lastJid: null,
  lastLastId: null,
  lastCount: 0,
  observedHeight: 0,
  settleCount: 0,
  settles: 0,
  largestHeight: 0,
  lastScrollTop: 0,
};

export function distanceFromBottom({ contentHeight, scrollTop, viewHeight }: Geometry): number {
  return contentHeight - scrollTop - viewHeight;
}

export function isSticking(state: StickState, jid: string): boolean {
  return state.stickTarget === jid;
}

function stopSticking(state: StickState): StickState {
  return { ...state, stickTarget: null, observedHeight: 0, settleCount: 0, settles: 0, largestHeight: 0 };
}

function startSticking(state: StickState, jid: string): StickState {
  return { ...state, stickTarget: jid, observedHeight: 0, settleCount: 0, settles: 0 };
}

export interface ListChange {
  jid: string;
  count: number;
  /** The last message's id, or null when there is none. */
  lastId: string | null;
  /** The scroll region is mounted. */
  hasRegion: boolean;
}

export interface ListChangeDecision {
  state: StickState;
  /** Scroll to the end now, again on the next frame, and settle on the frame after. */
  scrollToEnd: boolean;
  /** Settle now. */
  settle: boolean;
}

/** What a change of the message list asks for. */
export function onListChange(state: StickState, change: ListChange): ListChangeDecision {
  const { jid, count, lastId, hasRegion } = change;
  const conversationChanged = jid !== state.lastJid;
  let next = state;
  if (conversationChanged) next = { ...INITIAL_STICK_STATE };
  if (conversationChanged && count > 0) next = startSticking(next, jid);
  // Messages arriving while the user reads further up leave the view where it is; arriving at the
  // bottom (a new message, or the history loading behind the newest one) they are held there until
  // their rows have been measured.
  const grown = lastId !== state.lastLastId || count !== state.lastCount;
  const follow = count > 0 && (conversationChanged || (grown && !next.userScrolled));
  if (follow && !conversationChanged) next = startSticking(next, jid);
  const scrollToEnd = hasRegion && follow;
  const settle = isSticking(next, jid) && hasRegion && count > 0 && !next.userScrolled;
  return { state: { ...next, lastJid: jid, lastLastId: lastId, lastCount: count }, scrollToEnd, settle };
}

export interface SettleDecision {
  state: StickState;
  scrollToEnd: boolean;
}

/**
 * One settle step: corrects the position while the content still moves, ends sticking once it holds.
 * While sticking, the list settles again on every frame.
 */
export function settle(state: StickState, jid: string, count: number, geometry: Geometry): SettleDecision {
  if (!isSticking(state, jid) || state.userScrolled || count <= 0) return { state, scrollToEnd: false };
  // Rows that never stop changing size (or a layout that fights the scroll) must not hold the view forever.
  if (state.settles >= MAX_SETTLES) return { state: stopSticking(state), scrollToEnd: false };
  const counted = { ...state, settles: state.settles + 1 };
  const height = geometry.contentHeight;
  if (height < counted.observedHeight - SHRINK_SLACK_PX || height > counted.observedHeight) {
    return { state: { ...counted, observedHeight: height, settleCount: 0 }, scrollToEnd: true };
  }
  if (distanceFromBottom(geometry) > BOTTOM_SLACK_PX) {
    return { state: { ...counted, settleCount: 0 }, scrollToEnd: true };
  }
  const settleCount = counted.settleCount + 1;
  if (settleCount >= SETTLED_AFTER) return { state: stopSticking(counted), scrollToEnd: false };
  return { state: { ...counted, settleCount }, scrollToEnd: false };
}

/**
 * The rows' total height changed with no message added (a picture decoded, a quote filled in): a view
 * resting at the bottom follows the growth; one the user scrolled away from stays where it is.
 */
export function onRowResize(state: StickState, jid: string, count: number): StickState {
  if (count <= 0 || state.userScrolled || state.lastJid !== jid || isSticking(state, jid)) return state;
  return startSticking(state, jid);
}

/** The user started scrolling (wheel, touch, keys, the scroll bar): the list stops following. */
export function onUserScroll(state: StickState, jid: string): StickState {
  const next = { ...state, userScrolled: true };
  return isSticking(next, jid) ? stopSticking(next) : next;
}

export interface ScrollDecision {
  state: StickState;
  /** The user brought the bottom back into view: the new-message marks can go. */
  reachedBottom: boolean;
}

/**
 * A scroll event. `byCode` says the list or the virtualiser moved the region itself; any other scroll
 * that moves away from the bottom (the scroll bar dragged, find in page, assistive technology) is the
 * user's.
 */
export function onScroll(
  state: StickState,
  jid: string,
  geometry: Geometry,
  byCode: boolean,
): ScrollDecision {
  const distance = distanceFromBottom(geometry);
  let next: StickState = { ...state, lastScrollTop: geometry.scrollTop };
  const movedUp = geometry.scrollTop < state.lastScrollTop;
  if (!byCode && !next.userScrolled && movedUp && distance > BOTTOM_SLACK_PX) next = onUserScroll(next, jid);
  if (next.userScrolled && distance <= BOTTOM_SLACK_PX) {
    return { state: { ...next, userScrolled: false }, reachedBottom: true };
  }
  return { state: next, reachedBottom: false };
}

export interface HeightDecision {
  state: StickState;
  height: number;
}

/** The inner list's height: while sticking it never shrinks below what was seen or estimated. */
export function listHeight(state: StickState, jid: string, totalSize: number, count: number): HeightDecision {
  if (!isSticking(state, jid)) {
    return { state: state.largestHeight === 0 ? state : { ...state, largestHeight: 0 }, height: totalSize };
  }
  const largestHeight = Math.max(state.largestHeight, totalSize);
  const height = Math.max(totalSize, largestHeight, count * ROW_ESTIMATE_PX);
  return { state: largestHeight === state.largestHeight ? state : { ...state, largestHeight }, height };
}
