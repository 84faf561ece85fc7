/** The readable text of a rejection: the core's own message when there is one. */
export function errorText(reason: unknown): string {
  if (reason instanceof Error && reason.message !== '') return reason.message;
  if (typeof reason === 'string' && reason !== '') return reason;
  return 'unknown error';
}
