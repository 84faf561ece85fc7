import { useCallback, useEffect, useRef, useState } from 'react';
import { clientSendStagedVoice } from '../../host/commands';
import { stageUpload } from '../../media/upload';
import { VoiceRecorder } from '../../media/recorder';
import { failureNotice, type ErrorNotice } from './notice';

export const MICROPHONE_FAILED = 'Не удалось получить доступ к микрофону';
export const VOICE_SEND_FAILED = 'Не удалось отправить голосовое';

export interface VoiceNote {
  recording: boolean;
  elapsedMs: number;
  /** Starts a take, or stops the running one and sends it. */
  toggle: () => void;
  /** Drops the running take; nothing is sent. */
  cancel: () => void;
}

/**
 * One conversation's voice notes. Leaving the conversation (unmounting) cancels a take in progress, so
 * closing a chat never sends a half-finished recording; a note already on its way still goes.
 */
export function useVoiceNote(jid: string, showError: (notice: ErrorNotice | null) => void): VoiceNote {
  const [recording, setRecording] = useState(false);
  const [elapsedMs, setElapsedMs] = useState(0);
  // Set from the press that starts a take until the take ends: a second press while the microphone
  // is still being granted does not open another one.
  const recorder = useRef<VoiceRecorder | null>(null);
  const stopTicks = useRef<(() => void) | null>(null);
  const mounted = useRef(false);

  const drop = useCallback(() => {
    stopTicks.current?.();
    stopTicks.current = null;
    recorder.current = null;
    setRecording(false);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      stopTicks.current?.();
      stopTicks.current = null;
      recorder.current?.cancel();
      recorder.current = null;
    };
  }, []);

  const start = () => {
    showError(null);
    const take = new VoiceRecorder();
    recorder.current = take;
    take.start().then(
      () => {
        // Cancelled while the microphone was being granted: the recorder has let it go already.
        if (!mounted.current || recorder.current !== take || take.state !== 'recording') return;
        setElapsedMs(0);
        setRecording(true);
        stopTicks.current = take.onTick(setElapsedMs);
      },
      (reason: unknown) => {
        if (recorder.current === take) recorder.current = null;
        if (mounted.current) showError(failureNotice(reason, MICROPHONE_FAILED));
      },
    );
  };

  const finish = (take: VoiceRecorder) => {
    drop();
    take
      .stop()
      .then(async (result) => {
        // Too short or empty: a slip of the finger, nothing to send and nothing to say.
        if (result === null) return;
        const token = await stageUpload(result.audio);
        await clientSendStagedVoice({ jid, token, mime: result.mime, durationSeconds: result.duration });
      })
      .catch((reason: unknown) => {
        if (mounted.current) showError(failureNotice(reason, VOICE_SEND_FAILED));
      });
  };

  const toggle = () => {
    const take = recorder.current;
    if (take === null) start();
    else if (take.state === 'recording') finish(take);
  };

  const cancel = () => {
    recorder.current?.cancel();
    drop();
  };

  return { recording, elapsedMs, toggle, cancel };
}
