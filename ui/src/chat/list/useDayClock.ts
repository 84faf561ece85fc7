import { useEffect, useState } from 'react';
import { untilNextMidnight } from './days';

/** The time the day labels are drawn for: "Today" turns into "Yesterday" at midnight while the chat stays open. */
export function useDayClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setTimeout(
      () => {
        setNow(Date.now());
      },
      untilNextMidnight(now) + 1000,
    );
    return () => {
      clearTimeout(timer);
    };
  }, [now]);
  return now;
}
