import { useEffect, useState } from 'react';

const HIGHLIGHT_MS = 320;

/** The id of the newest message while it plays its entrance: when the list grows (also on the first fill). */
export function useEntrance(count: number, lastId: string | null): string | null {
  const [entrance, setEntrance] = useState<{ count: number; id: string | null }>({ count: 0, id: null });
  if (count !== entrance.count) {
    const grew = count > entrance.count && lastId !== null && lastId !== entrance.id;
    setEntrance({ count, id: grew ? lastId : entrance.id });
  }
  const highlighted = entrance.id;
  useEffect(() => {
    if (highlighted === null) return;
    const timer = setTimeout(() => {
      setEntrance((current) => (current.id === highlighted ? { ...current, id: null } : current));
    }, HIGHLIGHT_MS);
    return () => {
      clearTimeout(timer);
    };
  }, [highlighted]);
  return highlighted;
}
