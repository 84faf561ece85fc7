import { Mic, Pause, Play } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { FileCard } from './FileCard';
import { formatDuration } from './format';
import { mediaKey, mediaState, type MediaFields } from './mediaStore';
import { useRecording } from './useRecording';
import { useSeen } from './useSeen';
import { barHeight, isPlayed, placeholderHeights } from './waveform';
import { waveformStore } from './waveformStore';

export interface VoicePlayerProps {
  jid: string;
  messageId: string;
  /** Seconds, from the message. */
  duration: number | undefined;
  media: MediaFields;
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
export function VoicePlayer({ jid, messageId, duration, media: fields, name, saveAs }: VoicePlayerProps) {
  const [root, setRoot] = useState<HTMLDivElement | null>(null);
  const audio = useRef<HTMLAudioElement>(null);
  const media = mediaState(fields);
  // The recording that would not load, by URL: a new URL starts afresh.
  const [broken, setBroken] = useState<string | null>(null);
  const seen = useSeen(root);
  const [playing, setPlaying] = useState(false);
  const [progress, setProgress] = useState(0);
  const key = mediaKey(jid, messageId);
  const [computed, setComputed] = useState<number[] | undefined>(undefined);
  const bars = waveformStore.peek(key) ?? computed;

  const playable =
    media.phase === 'ready' && !media.active && media.url !== undefined && isPlayableType(media.mime);
  const recording = useRecording(playable ? media.url : undefined, media.phase === 'ready' ? media.mime : '');
  const url = recording.phase === 'ready' ? recording.url : undefined;
  const bytes = recording.phase === 'ready' ? recording.bytes : undefined;
  const needsWaveform = seen && bytes !== undefined && bars === undefined;
  useEffect(() => {
    if (!needsWaveform) return undefined;
    let live = true;
    // The decoder takes the buffer over: it gets a copy.
    void waveformStore
      .request(key, () => Promise.resolve(bytes.slice(0)))
      .then((values) => {
        if (live) setComputed(values);
      });
    return () => {
      live = false;
    };
  }, [needsWaveform, key, bytes]);

  const durationText = formatDuration(duration);

  if (media.phase === 'ready' && !playable) {
    return <FileCard jid={jid} messageId={messageId} name={name} saveAs={saveAs} mime={media.mime} />;
  }

  if (media.phase !== 'ready' || recording.phase !== 'ready' || broken === recording.url) {
    const reason =
      media.phase === 'failed'
        ? media.reason
        : recording.phase === 'failed'
          ? recording.reason
          : 'the recording could not be played';
    const loading = media.phase === 'ready' && recording.phase === 'loading';
    return (
      <div
        ref={setRoot}
        className={loading ? 'voice voice--unavailable' : 'voice voice--unavailable voice--failed'}
        data-testid="voice-player"
        data-progress="0.00"
        data-playing="false"
      >
        <Mic size={16} aria-hidden="true" />
        {loading ? (
          <span> loading…</span>
        ) : (
          <span className="voice__reason">Voice message unavailable: {reason}</span>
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
        src={url}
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
        onError={() => {
          if (url !== undefined) setBroken(url);
        }}
      />
    </div>
  );
}
