/** A fingerprint as people read it aloud: groups of four hex digits ("…" when unknown). */
export function groupedFingerprint(fingerprint: string | null | undefined): string {
  const digits = (fingerprint ?? '').replace(/\s+/g, '');
  if (digits === '') return '…';
  return (digits.match(/.{1,4}/g) ?? []).join(' ');
}
