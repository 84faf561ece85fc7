import { useState, type RefObject } from 'react';
import type { ComposerHandle } from '../contracts';
import { Composer } from './Composer';
import { ANNA, HELD, MINE, MINE_TOO, OWN, THEIRS } from './composerTestKit';

export interface HarnessProps {
  jid?: string;
  name?: string;
  self?: boolean;
  online?: boolean;
  typing?: boolean;
  onSendFile?: (file: File, caption: string | null) => Promise<void>;
  handle?: RefObject<ComposerHandle | null>;
}

/** Stands in for the chat view: it owns the reply and edit targets and offers the list's actions. */
export function Harness({
  jid = ANNA,
  name = 'Anna',
  self = false,
  online = true,
  typing = false,
  onSendFile = () => Promise.resolve(),
  handle,
}: HarnessProps) {
  const [replyTarget, setReplyTarget] = useState<string | null>(null);
  const [editTarget, setEditTarget] = useState<string | null>(null);
  return (
    <>
      {[THEIRS, MINE, MINE_TOO].map((record) => (
        <span key={record.id}>
          <button
            type="button"
            onClick={() => {
              setEditTarget(null);
              setReplyTarget(record.id);
            }}
          >
            {`reply ${record.id}`}
          </button>
          <button
            type="button"
            onClick={() => {
              setReplyTarget(null);
              setEditTarget(record.id);
            }}
          >
            {`edit ${record.id}`}
          </button>
        </span>
      ))}
      <Composer
        ref={handle}
        jid={jid}
        name={name}
        ownJid={OWN}
        self={self}
        online={online}
        typing={typing}
        replyTarget={replyTarget}
        editTarget={editTarget}
        replyMessage={replyTarget === null ? undefined : HELD.get(replyTarget)}
        editMessage={editTarget === null ? undefined : HELD.get(editTarget)}
        onClearTargets={() => {
          setReplyTarget(null);
          setEditTarget(null);
        }}
        onSendFile={onSendFile}
      />
    </>
  );
}
