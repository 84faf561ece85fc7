import { useMemo } from 'react';
import { steadySchedule } from './clock';
import { frameDuration, isAnimated, smileyCode, type Smiley } from './sprites';
import { SpritePicture } from './SpritePicture';
import { useFrame } from './useFrame';
import './smileys.css';

/** A smiley in message text: animated, named by its code so that readers and copies keep the text. */
export function InlineSmiley({ smiley }: { smiley: Smiley }) {
  const schedule = useMemo(
    () => (isAnimated(smiley) ? steadySchedule(smiley.frames.length, frameDuration(smiley)) : null),
    [smiley],
  );
  const frame = useFrame(schedule);
  const sprite = smiley.frames[frame] ?? smiley.frames[0];
  if (sprite === undefined) return null;
  const code = smileyCode(smiley.name);
  return <SpritePicture sprite={sprite} size={18} title={code} className="smiley" smileyName={smiley.name} />;
}
