/** Raised when the page runs without the host (a plain browser, tests): no command can reach native code. */
export class HostUnavailableError extends Error {
  constructor(what: string) {
    super(`host bridge unavailable: ${what}`);
    this.name = 'HostUnavailableError';
  }
}

/** A command the host answered with a failure; `message` is the host's own text, unchanged. */
export class HostCommandError extends Error {
  readonly command: string;

  constructor(command: string, message: string) {
    super(message);
    this.name = 'HostCommandError';
    this.command = command;
  }
}

function bridge(): VeltraBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.veltra;
}

export function hasHost(): boolean {
  return bridge() !== undefined;
}

function errorText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === 'string') return reason;
  try {
    const json = JSON.stringify(reason) as string | undefined;
    return json ?? String(reason);
  } catch {
    return String(reason);
  }
}

/** Untyped call; use the wrappers in host/commands.ts. */
export async function invokeRaw(command: string, args?: object): Promise<unknown> {
  const host = bridge();
  if (!host) throw new HostUnavailableError(command);
  try {
    return await host.invoke(command, args);
  } catch (reason) {
    throw new HostCommandError(command, errorText(reason));
  }
}

/** Untyped subscription; use the typed helpers in host/events.ts. Without a host nothing ever arrives. */
export function listenRaw(event: string, callback: (payload: unknown) => void): () => void {
  const host = bridge();
  if (!host) return () => {};
  return host.listen(event, callback);
}

export function bootSnapshot(): VeltraBootSnapshot | undefined {
  return bridge()?.boot;
}
