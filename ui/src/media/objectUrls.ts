// Object URLs of loaded media, one per message. Rows acquire an entry while mounted and release it when
// they go; entries nobody holds stay for a quick return until the bound pushes out the least recently
// used of them, and their URL is revoked then. An entry in use is never revoked under its row.

export interface LoadedMedia {
  blob: Blob;
  mime: string;
  /** Active content: offered only as a file to save. */
  active: boolean;
}

export interface MediaEntry extends LoadedMedia {
  phase: 'ready';
  /** Absent for active content, which is never shown inline. */
  url: string | undefined;
  size: number;
}

interface Slot {
  entry: MediaEntry;
  holders: number;
}

export interface ObjectUrlCacheOptions {
  maxEntries: number;
  maxBytes: number;
  createUrl?: (blob: Blob) => string;
  revokeUrl?: (url: string) => void;
  onEvict?: (key: string) => void;
}

export class ObjectUrlCache {
  // Map order is use order: the first unheld slot is the least recently used one.
  private readonly slots = new Map<string, Slot>();
  private bytes = 0;
  private readonly options: Required<ObjectUrlCacheOptions>;

  constructor(options: ObjectUrlCacheOptions) {
    this.options = {
      createUrl: (blob) => URL.createObjectURL(blob),
      revokeUrl: (url) => {
        URL.revokeObjectURL(url);
      },
      onEvict: () => undefined,
      ...options,
    };
  }

  /** The entry, held for the caller, when one is cached. */
  acquire(key: string): MediaEntry | undefined {
    const slot = this.slots.get(key);
    if (!slot) return undefined;
    slot.holders += 1;
    this.touch(key, slot);
    return slot.entry;
  }

  /** The entry without holding it or counting it as used. */
  peek(key: string): MediaEntry | undefined {
    return this.slots.get(key)?.entry;
  }

  /** Holds the cached entry, or makes one from `media` (one URL per key, however many rows ask). */
  acquireOrAdd(key: string, media: LoadedMedia): MediaEntry {
    const cached = this.acquire(key);
    if (cached) return cached;
    const entry: MediaEntry = {
      ...media,
      phase: 'ready',
      url: media.active ? undefined : this.options.createUrl(media.blob),
      size: media.blob.size,
    };
    this.slots.set(key, { entry, holders: 1 });
    this.bytes += entry.size;
    this.evict();
    return entry;
  }

  release(key: string): void {
    const slot = this.slots.get(key);
    if (!slot || slot.holders === 0) return;
    slot.holders -= 1;
    this.evict();
  }

  /** Every URL revoked, held or not: the page is going away. */
  clear(): void {
    for (const slot of this.slots.values()) this.revoke(slot.entry);
    this.slots.clear();
    this.bytes = 0;
  }

  get size(): { entries: number; bytes: number } {
    return { entries: this.slots.size, bytes: this.bytes };
  }

  private touch(key: string, slot: Slot): void {
    this.slots.delete(key);
    this.slots.set(key, slot);
  }

  private overBound(): boolean {
    return this.slots.size > this.options.maxEntries || this.bytes > this.options.maxBytes;
  }

  private evict(): void {
    if (!this.overBound()) return;
    for (const [key, slot] of this.slots) {
      if (!this.overBound()) return;
      if (slot.holders > 0) continue;
      this.slots.delete(key);
      this.bytes -= slot.entry.size;
      this.revoke(slot.entry);
      this.options.onEvict(key);
    }
  }

  private revoke(entry: MediaEntry): void {
    if (entry.url !== undefined) this.options.revokeUrl(entry.url);
  }
}
