// A scripted host for the shell's tests: each command answers from a table the test can change.
import type { CommandName } from '../host/commands';
import { installFakeHost, type FakeHost } from '../test/fakeHost';

export type Answer = (args: Record<string, unknown> | undefined) => unknown;

export interface ScriptedHost extends FakeHost {
  answers: Partial<Record<CommandName, Answer>>;
  /** The argument objects of every call of one command, in order. */
  callsOf: (command: CommandName) => unknown[];
  commands: () => string[];
}

/** Answers resolve with the function's value or reject with the error it throws; missing ones give null. */
export function scriptHost(answers: Partial<Record<CommandName, Answer>> = {}): ScriptedHost {
  const table = { ...answers };
  const host = installFakeHost(async (command, args) => {
    const answer = table[command as CommandName];
    return answer ? await answer(args as Record<string, unknown> | undefined) : null;
  });
  return {
    ...host,
    answers: table,
    callsOf: (command) => host.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args),
    commands: () => host.invoke.mock.calls.map(([name]) => name),
  };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: Error) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}
