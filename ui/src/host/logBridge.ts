import { logWebview, type ConsoleLevel } from './commands';

const FORWARDED_LEVELS: readonly ConsoleLevel[] = ['log', 'warn', 'error'];

type SendLine = (level: ConsoleLevel, message: string) => unknown;

function argumentText(argument: unknown): string {
  if (typeof argument === 'string') return argument;
  if (argument instanceof Error) return argument.message;
  try {
    // undefined, functions and symbols have no JSON text; their plain text is more useful than nothing.
    const json = JSON.stringify(argument) as string | undefined;
    return json ?? String(argument);
  } catch {
    return String(argument);
  }
}

function plainText(argument: unknown): string {
  try {
    return String(argument);
  } catch {
    // Objects without a prototype cannot even be converted to a string.
    return Object.prototype.toString.call(argument);
  }
}

/** The one line a console call becomes on the host's output. */
export function formatConsoleArguments(args: readonly unknown[]): string {
  try {
    return args.map(argumentText).join(' ');
  } catch {
    return args.map(plainText).join(' ');
  }
}

const installedOn = new WeakMap<Console, () => void>();

/**
 * Copies console.log/warn/error lines to the host. Runs before the first render so no line is missed.
 * Installing twice on the same console is a no-op. Returns the function that restores the console's
 * own functions (the same one on every call).
 */
export function installLogBridge(target: Console = console, send: SendLine = logWebview): () => void {
  const existing = installedOn.get(target);
  if (existing) return existing;

  const originals = new Map<ConsoleLevel, (...args: unknown[]) => void>();
  let forwarding = false;

  const forward = (level: ConsoleLevel, message: string) => {
    // A console call made while sending (by the bridge or anything it calls) must not loop back.
    if (forwarding) return;
    forwarding = true;
    try {
      const pending = send(level, message);
      if (pending instanceof Promise) pending.catch(() => {});
    } catch {
      // A failed send is dropped: reporting it through the console would loop.
    } finally {
      forwarding = false;
    }
  };

  for (const level of FORWARDED_LEVELS) {
    const original = target[level].bind(target) as (...args: unknown[]) => void;
    // eslint-disable-next-line @typescript-eslint/unbound-method -- put back as it was, never called here
    originals.set(level, target[level]);
    target[level] = (...args: unknown[]) => {
      original(...args);
      forward(level, formatConsoleArguments(args));
    };
  }

  const uninstall = () => {
    for (const [level, original] of originals) target[level] = original;
    installedOn.delete(target);
  };
  installedOn.set(target, uninstall);

  originals.get('log')?.call(target, '[logBridge] installed');
  forward('log', '[logBridge] installed');
  return uninstall;
}
