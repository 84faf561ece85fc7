import { useEffect } from 'react';
import { bootSnapshot } from './host/bridge';
import { applyTheme, storedTheme } from './theme';

/** The app root. For now a calm start screen; the shell takes its place. */
export function App() {
  useEffect(() => {
    applyTheme(storedTheme());
  }, []);
  const version = bootSnapshot()?.version;

  return (
    <main className="app-start" aria-busy="true">
      <div className="app-start__mark">
        <img src="/veltra.svg" alt="" width={48} height={48} />
      </div>
      <h1 className="app-start__name">Veltra</h1>
      <p className="app-start__note">Starting…</p>
      {version ? <p className="app-start__version">v{version}</p> : null}
    </main>
  );
}
