import { useEffect, useState } from 'react';
import { appVersion } from '../host/commands';
import { errorText } from './text';

/**
 * The application's version text, asked for once per mount: undefined while asking, "?" when the
 * host could not tell (the next mount asks again).
 */
export function useAppVersion(): string | undefined {
  const [version, setVersion] = useState<string | undefined>(undefined);
  useEffect(() => {
    let live = true;
    appVersion().then(
      (text) => {
        if (live) setVersion(text);
      },
      (error: unknown) => {
        console.warn(`[shell] getVersion failed: ${errorText(error, 'no reason given')}`);
        if (live) setVersion('?');
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}
