// Base64 to bytes in slices, giving the main thread back between them: a picture of several megabytes
// never holds up scrolling or typing. (fetch of a data: URL would do it in one go, but the page's content
// policy lets fetch reach no data: URL.)

/** Characters of Base64 text decoded per slice: a multiple of 4, a few milliseconds of work. */
const SLICE_CHARS = 128 * 1024;

export class Base64Error extends Error {
  constructor() {
    super('the media data is not valid Base64');
    this.name = 'Base64Error';
  }
}

interface NativeBase64 {
  fromBase64?: (text: string) => Uint8Array;
}

function yieldToPage(): Promise<void> {
  return new Promise((resolve) => {
    setTimeout(resolve, 0);
  });
}

function decodeSlice(text: string, into: Uint8Array, at: number): number {
  const native = (Uint8Array as unknown as NativeBase64).fromBase64;
  if (native) {
    const bytes = native(text);
    into.set(bytes, at);
    return bytes.length;
  }
  const binary = atob(text);
  for (let index = 0; index < binary.length; index += 1) into[at + index] = binary.charCodeAt(index);
  return binary.length;
}

/** The bytes of Base64 text (line breaks allowed); rejects with Base64Error when it is not Base64. */
export async function decodeBase64(input: string): Promise<Uint8Array<ArrayBuffer>> {
  const text = /\s/.test(input) ? input.replace(/\s+/g, '') : input;
  // Padding only at the very end: a slice that happened to end in it would otherwise pass on its own.
  const firstPad = text.indexOf('=');
  if (text.length % 4 === 1 || (firstPad >= 0 && firstPad < text.length - 2)) throw new Base64Error();
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  const length = Math.floor((text.length * 3) / 4) - (text.length % 4 === 0 ? padding : 0);
  const bytes = new Uint8Array(length);
  let written = 0;
  for (let from = 0; from < text.length; from += SLICE_CHARS) {
    if (from > 0) await yieldToPage();
    try {
      written += decodeSlice(text.slice(from, from + SLICE_CHARS), bytes, written);
    } catch {
      throw new Base64Error();
    }
  }
  return written === length ? bytes : bytes.slice(0, written);
}
