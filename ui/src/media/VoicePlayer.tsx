import { Mic, Pause, Play } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { FileCard } from './FileCard';
import { formatDuration } from './format';
import { mediaKey, useMedia } from './mediaStore';
import { useSeen } from './useSeen';
import { barHeight, isPlayed, placeholderHeights } from './waveform';
import { waveformStore } from './waveformStore';

export interface VoicePlayerProps {
  jid: string;
  messageId: string;
  /** Seconds, from the message. */
  duration: number | undefined;
  /** The name shown (cleaned), or "file", should the recording turn out not to be playable inline. */
  name: string;
  saveAs: string;
}

const PLACEHOLDER = placeholderHeights();

function isPlayableType(mime: string): boolean {
  const type = mime.toLowerCase();
  return type.startsWith('audio/') || type.startsWith('video/');
}

function Waveform({
  heights,
  progress,
  playing,
}: {
  heights: readonly number[];
  progress: number;
  playing: boolean;
}) {
  return (
    <span className="voice__bars" aria-hidden="true">
      {heights.map((height, bar) => (
        <span
          // A fixed row of 32: the index is the bar's identity.
          key={bar}
          className={isPlayed(bar, progress, playing) ? 'voice__bar voice__bar--played' : 'voice__bar'}
          style={{ height: `${height}px` }}
        />
      ))}
    </span>
  );
}

// One voice message plays at a time: starting one pauses the one playing.
let sounding: HTMLAudioElement | null = null;

/** A voice message: play/pause, the waveform (itself a play button) and the length. */
export function VoicePlayer({ jid, messageId, duration, name, saveAs }: VoicePlayerProps) {
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const media = useMedia(jid, messageId, true);
  const seen = useSeen(root);
  const [playing, setPlaying] = useState(false);
  const [progress, setProgress] = useState(0);
  const key = mediaKey(jid, messageId);
  const [computed, setComputed] = useState<number[] | undefined>(undefined);
  const bars = waveformStore.peek(key) ?? computed;

  const playable =
    media.phase === 'ready' && !media.active && media.url !== undefined && isPlayableType(media.mime);
  const blob = playable ? media.blob : undefined;
  const needsWaveform = seen && blob !== undefined && bars === undefined;
  useEffect(() => {
    if (!needsWaveform) return undefined;
    let live = true;
    void waveformStore.request(key, blob).then((values) => {
      if (live) setComputed(values);
    });
    return () => {
      live = false;
    };
  }, [needsWaveform, key, blob]);

  const durationText = formatDuration(duration);

  if (media.phase === 'ready' && !playable) {
    return (
      <FileCard
        jid={jid}
        messageId={messageId}
        name={name}
        saveAs={saveAs}
        mime={media.mime}
        size={media.size}
      />
    );
  }

  if (media.phase !== 'ready') {
    const failed = media.phase === 'failed';
    return (
      <div
        ref={setRoot}
        className={failed ? 'voice voice--unavailable voice--failed' : 'voice voice--unavailable'}
        data-testid="voice-player"
        data-progress="0.00"
        data-playing="false"
        title={failed && media.undecodable ? 'Could not decode audio' : undefined}
      >
        <Mic size={16} aria-hidden="true" />
        {!failed ? (
          <span> loading…</span>
        ) : media.undecodable ? (
          <span lang="ru"> (не удалось открыть)</span>
        ) : (
          <span className="voice__reason">Voice message unavailable: {media.reason}</span>
        )}
      </div>
    );
  }

  const toggle = () => {
    const element = audio.current;
    if (!element) return;
    if (!element.paused) {
      element.pause();
      setPlaying(false);
      return;
    }
    // Playing shows only once the platform agrees to play.
    Promise.resolve(element.play()).then(
      () => {
        setPlaying(true);
      },
      () => {
        setPlaying(false);
      },
    );
  };

  const label = playing ? 'Pause' : 'Play';
  const heights = bars ? bars.map(barHeight) : PLACEHOLDER;
  return (
    <div
      ref={setRoot}
      className={playing ? 'voice voice--playing' : 'voice'}
      data-testid="voice-player"
      data-progress={progress.toFixed(2)}
      data-playing={playing ? 'true' : 'false'}
      data-waveform={bars ? 'ready' : 'pending'}
    >
      <button type="button" className="voice__play" aria-label={label} title={label} onClick={toggle}>
        {playing ? <Pause size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
      </button>
      <button
        type="button"
        className="voice__wave"
        title={`Voice message ${durationText}`}
        aria-label={`Voice message ${durationText}`}
        onClick={toggle}
      >
        <Waveform heights={heights} progress={progress} playing={playing} />
      </button>
      <span className="voice__duration">{durationText}</span>
      <audio
        ref={audio}
        src={media.url}
        preload="metadata"
        onTimeUpdate={(event) => {
          const { currentTime, duration: length } = event.currentTarget;
          if (Number.isFinite(length) && length > 0) setProgress(Math.min(1, currentTime / length));
        }}
        onPlay={(event) => {
          if (sounding !== null && sounding !== event.currentTarget) sounding.pause();
          sounding = event.currentTarget;
        }}
        onPause={(event) => {
          if (sounding === event.currentTarget) sounding = null;
          setPlaying(false);
        }}
        onEnded={() => {
          setPlaying(false);
          setProgress(0);
        }}
      />
    </div>
  );
}
