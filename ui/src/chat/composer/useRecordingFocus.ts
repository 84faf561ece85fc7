import { useEffect, useRef, type RefObject } from 'react';

/**
 * A take started from the menu puts the keyboard on Send voice (the menu it came from is gone); when the
 * take ends the keyboard goes back to the field rather than to nowhere. Focus the user put somewhere
 * stays there.
 */
export function useRecordingFocus(
  recording: boolean,
  sendVoiceButton: RefObject<HTMLButtonElement | null>,
  field: RefObject<HTMLTextAreaElement | null>,
): void {
  const wasRecording = useRef(false);
  useEffect(() => {
    if (recording === wasRecording.current) return;
    wasRecording.current = recording;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (recording && lost) sendVoiceButton.current?.focus();
    if (!recording && lost) field.current?.focus();
  }, [recording, sendVoiceButton, field]);
}
