import { describe, expect, it } from 'vitest';
import {
  INITIAL_STICK_STATE,
  listHeight,
  onListChange,
  onRowResize,
  onScroll,
  onUserScroll,
  settle,
  type Geometry,
  type StickState,
} from './stickToBottom';

const JID = 'alice@example.org';
const sticking: StickState = {
  ...INITIAL_STICK_STATE,
  stickTarget: JID,
  lastJid: JID,
  lastLastId: 'm9',
  lastCount: 10,
};
const resting: StickState = { ...sticking, stickTarget: null };
const scrolledUp: StickState = { ...resting, userScrolled: true, lastScrollTop: 200 };

function at(contentHeight: number, scrollTop: number, viewHeight = 500): Geometry {
  return { contentHeight, scrollTop, viewHeight };
}

describe('a change of the message list', () => {
  it.each([
    ['a conversation opens with messages', INITIAL_STICK_STATE, JID, 10, 'm9', true, true, JID],
    ['a conversation opens empty', INITIAL_STICK_STATE, JID, 0, null, false, false, null],
    [
      'another conversation replaces this one',
      sticking,
      'bob@example.org',
      3,
      'b2',
      true,
      true,
      'bob@example.org',
    ],
    ['a message arrives at the bottom', resting, JID, 11, 'm10', true, true, JID],
    ['the history loads behind the newest message', resting, JID, 200, 'm9', true, true, JID],
    ['a message arrives while scrolled up', scrolledUp, JID, 11, 'm10', false, false, null],
    ['a receipt changes one message', resting, JID, 10, 'm9', false, false, null],
    ['a receipt while still sticking', sticking, JID, 10, 'm9', false, true, JID],
  ])('%s', (_case, state, jid, count, lastId, scrollToEnd, settles, target) => {
    const decision = onListChange(state, { jid, count, lastId, hasRegion: true });
    expect(decision.scrollToEnd).toBe(scrollToEnd);
    expect(decision.settle).toBe(settles);
    expect(decision.state.stickTarget).toBe(target);
    expect(decision.state.lastJid).toBe(jid);
    expect(decision.state.lastLastId).toBe(lastId);
  });

  it('scrolls nothing before the region exists, yet starts holding the bottom', () => {
    const decision = onListChange(INITIAL_STICK_STATE, {
      jid: JID,
      count: 5,
      lastId: 'm4',
      hasRegion: false,
    });
    expect([decision.scrollToEnd, decision.settle, decision.state.stickTarget]).toEqual([false, false, JID]);
  });

  it('forgets the scrolled-away flag of the previous conversation', () => {
    const decision = onListChange(scrolledUp, {
      jid: 'bob@example.org',
      count: 2,
      lastId: 'b1',
      hasRegion: true,
    });
    expect(decision.state.userScrolled).toBe(false);
  });
});

describe('settling at the bottom', () => {
  it.each([
    ['the content grew', { ...sticking, observedHeight: 1000 }, at(1100, 500), true, 0, JID],
    ['the content shrank a lot', { ...sticking, observedHeight: 1000 }, at(980, 480), true, 0, JID],
    [
      'the content shrank a little, at the bottom',
      { ...sticking, observedHeight: 1000 },
      at(990, 490),
      false,
      1,
      JID,
    ],
    [
      'the bottom is out of view',
      { ...sticking, observedHeight: 1000, settleCount: 1 },
      at(1000, 400),
      true,
      0,
      JID,
    ],
    ['the bottom is within 8 px', { ...sticking, observedHeight: 1000 }, at(1000, 492), false, 1, JID],
    [
      'the second quiet settle ends sticking',
      { ...sticking, observedHeight: 1000, settleCount: 1 },
      at(1000, 500),
      false,
      0,
      null,
    ],
  ])('%s', (_case, state, geometry, scrollToEnd, settleCount, target) => {
    const decision = settle(state, JID, 20, geometry);
    expect(decision.scrollToEnd).toBe(scrollToEnd);
    expect(decision.state.settleCount).toBe(settleCount);
    expect(decision.state.stickTarget).toBe(target);
  });

  it.each([
    ['not sticking', resting, 20],
    ['sticking to another conversation', { ...sticking, stickTarget: 'bob@example.org' }, 20],
    ['the user scrolled', { ...sticking, userScrolled: true }, 20],
    ['no messages', sticking, 0],
  ])('does nothing when %s', (_case, state, count) => {
    const decision = settle(state, JID, count, at(5000, 0));
    expect(decision).toEqual({ state, scrollToEnd: false });
  });

  it('comes to rest once the rows stop changing', () => {
    let state: StickState = sticking;
    const heights = [560, 900, 1200, 1200, 1200];
    const ends: boolean[] = [];
    for (const height of heights) {
      const decision = settle(state, JID, 20, at(height, height - 500));
      state = decision.state;
      ends.push(decision.scrollToEnd);
    }
    expect(ends).toEqual([true, true, true, false, false]);
    expect(state.stickTarget).toBeNull();
    expect([state.observedHeight, state.largestHeight]).toEqual([0, 0]);
  });

  it('lets go after a bounded number of settles even if the rows keep changing', () => {
    let state: StickState = sticking;
    for (let frame = 0; frame < 1000 && state.stickTarget !== null; frame += 1) {
      state = settle(state, JID, 20, at(1000 + frame * 20, 500)).state;
    }
    expect(state.stickTarget).toBeNull();
  });
});

describe('a row growing', () => {
  it.each([
    ['at the bottom, resting: follows', resting, JID, 10, JID],
    ['while sticking: goes on as it was', { ...sticking, settles: 40 }, JID, 10, JID],
    ['scrolled up: stays', scrolledUp, JID, 10, null],
    ['of a conversation no longer shown: nothing', resting, 'bob@example.org', 10, null],
    ['with no messages: nothing', resting, JID, 0, null],
  ])('%s', (_case, state, jid, count, target) => {
    const next = onRowResize(state, jid, count);
    expect(next.stickTarget).toBe(target);
    if (state.stickTarget !== null) expect(next).toBe(state);
  });

  it('at rest, then a picture decodes below the view: scrolls to the new bottom and comes to rest', () => {
    let state = onRowResize(resting, JID, 10);
    // The view still shows the old bottom (1200 high), the content is now 1500.
    const grown = settle(state, JID, 10, at(1500, 700));
    expect(grown.scrollToEnd).toBe(true);
    state = grown.state;
    const ends: boolean[] = [];
    for (let frame = 0; frame < 3 && state.stickTarget !== null; frame += 1) {
      const decision = settle(state, JID, 10, at(1500, 1000));
      state = decision.state;
      ends.push(decision.scrollToEnd);
    }
    expect(ends).toEqual([false, false]);
    expect(state.stickTarget).toBeNull();
  });
});

describe('the user scrolling', () => {
  it('ends sticking at once', () => {
    const state = onUserScroll({ ...sticking, observedHeight: 900, settleCount: 1 }, JID);
    expect(state).toMatchObject({ userScrolled: true, stickTarget: null, observedHeight: 0, settleCount: 0 });
  });

  it.each([
    ['scrolled up, the bottom far', { ...scrolledUp, lastScrollTop: 300 }, at(2000, 900), false, false, true],
    ['scrolled up, back within 8 px', scrolledUp, at(2000, 1494), false, true, false],
    [
      'resting, a code scroll moves up',
      { ...resting, lastScrollTop: 1500 },
      at(2000, 1000),
      true,
      false,
      false,
    ],
    [
      'resting, an unexplained scroll moves up',
      { ...resting, lastScrollTop: 1500 },
      at(2000, 1000),
      false,
      false,
      true,
    ],
    [
      'resting, an unexplained scroll moves down',
      { ...resting, lastScrollTop: 1000 },
      at(2000, 1200),
      false,
      false,
      false,
    ],
    [
      'resting, content clamped at the bottom',
      { ...resting, lastScrollTop: 1500 },
      at(1800, 1300),
      false,
      false,
      false,
    ],
  ])('%s', (_case, state, geometry, byCode, reachedBottom, userScrolled) => {
    const decision = onScroll(state, JID, geometry, byCode);
    expect(decision.reachedBottom).toBe(reachedBottom);
    expect(decision.state.userScrolled).toBe(userScrolled);
  });

  it('an unexplained scroll away while sticking stops the sticking', () => {
    const decision = onScroll({ ...sticking, lastScrollTop: 1500 }, JID, at(2000, 700), false);
    expect(decision.state.stickTarget).toBeNull();
  });
});

describe('the list height', () => {
  it.each([
    ['sticking, rows not yet measured', sticking, 900, 30, 1680],
    ['sticking, taller than estimated', sticking, 2400, 30, 2400],
    ['sticking, after a larger size was seen', { ...sticking, largestHeight: 3000 }, 2400, 30, 3000],
    ['not sticking', { ...resting, largestHeight: 3000 }, 900, 30, 900],
  ])('%s', (_case, state, totalSize, count, height) => {
    expect(listHeight(state, JID, totalSize, count).height).toBe(height);
  });

  it('forgets the largest size seen once sticking ends', () => {
    expect(listHeight({ ...resting, largestHeight: 3000 }, JID, 900, 30).state.largestHeight).toBe(0);
  });
});
