import type { ResetPreview } from '../host/clientTypes';

function count(value: number, one: string, many: string): string {
  return `${value} ${value === 1 ? one : many}`;
}

/** What a reset removes, as sentences for the confirmation. */
export function describeReset(preview: ResetPreview): string[] {
  const lost = [
    `${count(preview.conversations, 'conversation', 'conversations')} and ${count(preview.messages, 'message', 'messages')} of history`,
    'the contacts',
  ];
  if (preview.hasKey) lost.push('the encryption key on this device');
  const lines = [`This removes ${lost.slice(0, -1).join(', ')} and ${lost[lost.length - 1] ?? ''}.`];
  if (preview.hasKey) {
    if (preview.keyBackedUp === true) {
      lines.push('Your key is backed up on the server: it comes back on the next sign-in.');
    } else if (preview.keyBackedUp === false) {
      lines.push('Your key is not backed up on the server: history encrypted to it becomes unreadable.');
    } else {
      lines.push('Whether your key is backed up on the server is unknown while offline.');
    }
  }
  lines.push('You stay signed in.');
  return lines;
}
