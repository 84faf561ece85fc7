// Texts the media pieces show: a voice message's length, a file's size, the name offered when saving.

/** Whole seconds as m:ss ("1:05"); empty when the length is unknown. */
export function formatDuration(seconds: number | undefined): string {
  if (seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '';
  const whole = Math.round(seconds);
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}

const KIB = 1024;
const MIB = 1024 * 1024;

/** 512 → "512 B", 1536 → "1.5 KB", 5 MiB → "5.0 MB". */
export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(1)} MB`;
}

/**
 * The line under a file's name: its size when known (media carried inside the message), else its type,
 * and "file" when even that is unknown.
 */
export function sizeLine(size: number | undefined, mime: string | undefined): string {
  if (size !== undefined) return formatSize(size);
  const type = mime?.trim() ?? '';
  return type === '' ? 'file' : type;
}

const EXTENSIONS: Readonly<Record<string, string>> = {
  'image/png': '.png',
  'image/jpeg': '.jpg',
  'image/gif': '.gif',
  'image/webp': '.webp',
  'audio/webm': '.webm',
  'audio/ogg': '.ogg',
  'audio/mpeg': '.mp3',
  'audio/mp4': '.m4a',
};

/** The name suggested in the Save dialog: the message's own file name, else one made from its kind. */
export function saveName(name: string | undefined, kind: string, mime: string | undefined): string {
  if (name !== undefined && name.trim() !== '') return name;
  const type = (mime ?? '').split(';', 1)[0]?.trim().toLowerCase() ?? '';
  const stem = kind === 'image' ? 'image' : kind === 'voice' ? 'voice-message' : 'file';
  return stem + (EXTENSIONS[type] ?? '');
}
