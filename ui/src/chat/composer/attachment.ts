// How a staged file is named and measured on its chip.

// C0 and C1 controls, and the marks that reorder text (embeddings, overrides, isolates, the
// direction marks): a name like "gpj.exe" shown backwards must not pass for "exe.jpg".
function isHidden(code: number): boolean {
  return (
    code < 0x20 ||
    (code >= 0x7f && code <= 0x9f) ||
    code === 0x061c ||
    code === 0x200e ||
    code === 0x200f ||
    (code >= 0x202a && code <= 0x202e) ||
    (code >= 0x2066 && code <= 0x2069)
  );
}

export const UNNAMED_FILE = 'Unnamed file';

export function displayFileName(name: string): string {
  const clean = Array.from(name)
    .filter((character) => !isHidden(character.codePointAt(0) ?? 0))
    .join('')
    .trim();
  return clean === '' ? UNNAMED_FILE : clean;
}

const UNITS = ['KB', 'MB', 'GB', 'TB'] as const;

export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${UNITS[unit] ?? 'TB'}`;
}

export function isImageFile(file: File): boolean {
  return file.type.startsWith('image/');
}
