import { memo, useCallback, useLayoutEffect, useRef } from 'react';
import { localPart } from '../../app/text';
import type { MessageListProps } from '../contracts';
import { dayLabel, listLayout } from './days';
import { MessageMenu } from './MessageMenu';
import { MessageRow } from './MessageRow';
import { ScrollBackRow } from './ScrollBackRow';
import { useScrollBack } from './scrollBack';
import { useAnimationFrames } from './useAnimationFrames';
import { useCodeScroll } from './useCodeScroll';
import { useDayClock } from './useDayClock';
import { useEntrance } from './useEntrance';
import { useMessageMenu } from './useMessageMenu';
import { useRevealMessage } from './useRevealMessage';
import { useStickToBottom } from './useStickToBottom';
import './messageList.css';

function MessageListView(props: MessageListProps) {
  const { jid, name, ownJid, messages, byId, replyTarget, editTarget } = props;
  const count = messages.length;

  // The latest props for callbacks that must keep their identity (rows, frames, the virtualiser).
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });
  const reply = useCallback((id: string) => {
    latest.current.onReply(id);
  }, []);
  const edit = useCallback((id: string) => {
    latest.current.onEdit(id);
  }, []);
  const requestRetract = useCallback((id: string) => {
    latest.current.onRequestRetract(id);
  }, []);
  const retry = useCallback((id: string) => {
    latest.current.onRetry(id);
  }, []);
  const reachedBottom = useCallback(() => {
    latest.current.onReachedBottom();
  }, []);
  const loadOlder = useCallback(() => latest.current.onLoadOlder(), []);

  const menu = useMessageMenu(props);
  const nextFrame = useAnimationFrames();
  const codeScroll = useCodeScroll();
  // The page above: its waiting for the top ends when the user scrolls on their own.
  const releaseTop = useRef<() => void>(() => undefined);
  const stick = useStickToBottom({
    jid,
    messages,
    nextFrame,
    codeScroll,
    onReachedBottom: reachedBottom,
    onUserScrollAway: () => {
      releaseTop.current();
    },
  });
  const { region, inner, virtualizer } = stick;
  const { revealId = null, revealToken = 0 } = props;
  const marked = useRevealMessage({
    messages,
    jid,
    revealId,
    revealToken,
    virtualizer,
    stopFollowing: stick.stopFollowing,
    nextFrame,
  });
  const highlighted = useEntrance(count, messages[count - 1]?.id ?? null);
  const now = useDayClock();
  const scrollBack = useScrollBack({
    regionRef: region,
    count,
    following: stick.following,
    load: loadOlder,
    nextFrame,
    noteCodeScroll: codeScroll.note,
  });
  useLayoutEffect(() => {
    releaseTop.current = scrollBack.release;
  });

  const { checkBottom } = stick;
  const { isPending } = codeScroll;
  const checkTop = scrollBack.check;
  const movedTop = scrollBack.moved;
  const onRegionScroll = useCallback(() => {
    const byCode = isPending();
    checkBottom(byCode);
    movedTop(byCode);
    checkTop();
  }, [checkBottom, isPending, checkTop, movedTop]);

  const layout = listLayout(messages);
  const ownName = localPart(ownJid);
  // The row above the oldest message is an item of the list too, so that the count a screen reader
  // gives matches the items it can reach.
  const statusShown = scrollBack.state.kind !== 'idle';
  const itemCount = count + (statusShown ? 1 : 0);
  const firstMessagePosition = statusShown ? 2 : 1;

  return (
    <div
      ref={region}
      className="message-list"
      tabIndex={0}
      role="log"
      aria-label={`Messages with ${name}`}
      onScroll={onRegionScroll}
      {...stick.handlers}
      onContextMenu={menu.onContextMenu}
    >
      {menu.menu !== null ? (
        <MessageMenu
          actions={menu.menu.actions}
          x={menu.menu.x}
          y={menu.menu.y}
          onChoose={menu.choose}
          onDismiss={menu.close}
        />
      ) : null}
      {count === 0 ? (
        <p className="message-list__empty">No messages yet</p>
      ) : (
        // A list, so that a screen reader announces each message (author, time, status, text) and where
        // it is among all of them, though only the ones in view are drawn.
        <div ref={inner} className="message-list__inner" role="list">
          {virtualizer.getVirtualItems().map((item) => {
            const message = messages[item.index];
            if (!message) return null;
            return (
              <div
                key={item.key}
                ref={virtualizer.measureElement}
                data-index={item.index}
                className="message-list__slot"
                style={{ transform: `translateY(${item.start}px)` }}
              >
                {item.index === 0 && statusShown ? (
                  <div role="listitem" aria-posinset={1} aria-setsize={itemCount}>
                    <ScrollBackRow state={scrollBack.state} onRetry={scrollBack.retry} />
                  </div>
                ) : null}
                <div
                  role="listitem"
                  aria-posinset={item.index + firstMessagePosition}
                  aria-setsize={itemCount}
                >
                  <MessageRow
                    jid={jid}
                    message={message}
                    own={message.from === ownJid && message.to === jid}
                    name={name}
                    ownName={ownName}
                    quoted={message.replyTo === undefined ? undefined : byId.get(message.replyTo)}
                    dayLabel={layout.dayStart[item.index] === true ? dayLabel(message.timestamp, now) : null}
                    firstNew={layout.firstNew === item.index}
                    highlighted={highlighted === message.id}
                    targeted={message.id === replyTarget || message.id === editTarget}
                    revealed={message.id === marked}
                    onReply={reply}
                    onEdit={edit}
                    onRequestRetract={requestRetract}
                    onRetry={retry}
                  />
                </div>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

/** The conversation's messages, virtualised, kept at the newest one until the user scrolls away. */
export const MessageList = memo(MessageListView);
