import type { ReactElement } from 'react';
import { spritePaths } from './paths';
import type { Sprite } from './sprites';

// Every smiley on screen showing a frame shares that frame's element: React skips the unchanged subtree.
const DRAWN = new WeakMap<Sprite, ReactElement>();

function drawn(sprite: Sprite): ReactElement {
  let picture = DRAWN.get(sprite);
  if (picture === undefined) {
    picture = (
      <g>
        {spritePaths(sprite).map(({ colour, d }) => (
          <path key={colour} fill={colour} d={d} />
        ))}
      </g>
    );
    DRAWN.set(sprite, picture);
  }
  return picture;
}

export interface SpritePictureProps {
  sprite: Sprite;
  /** Width and height in CSS pixels. */
  size: number;
  /** Names the picture (and shows as its tooltip); without it the picture is decoration. */
  title?: string;
  className?: string;
  /** The smiley's name, for the page's own lookups and its tests. */
  smileyName?: string;
}

export function SpritePicture({ sprite, size, title, className, smileyName }: SpritePictureProps) {
  const named = title !== undefined;
  return (
    <svg
      className={className}
      data-smiley={smileyName}
      width={size}
      height={size}
      viewBox={`0 0 ${String(sprite.width)} ${String(sprite.height)}`}
      shapeRendering="crispEdges"
      role={named ? 'img' : undefined}
      aria-label={title}
      aria-hidden={named ? undefined : true}
      focusable="false"
    >
      {named ? <title>{title}</title> : null}
      {drawn(sprite)}
    </svg>
  );
}
