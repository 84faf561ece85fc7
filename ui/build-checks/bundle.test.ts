// @vitest-environment node
// The host serves dist/ as it is, under a content policy without inline scripts and without remote fonts;
// these checks build the bundle and hold it to the shape the host and that policy expect.
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { JSDOM } from 'jsdom';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { endlessAnimations } from './css';

const uiRoot = resolve(import.meta.dirname, '..');
let outDir = '';
let document: Document;

beforeAll(async () => {
  outDir = mkdtempSync(join(tmpdir(), 'veltra-ui-bundle-'));
  await build({ root: uiRoot, logLevel: 'silent', build: { outDir, emptyOutDir: true } });
  document = new JSDOM(readFileSync(join(outDir, 'index.html'), 'utf8')).window.document;
}, 60_000);

afterAll(() => {
  if (outDir) rmSync(outDir, { recursive: true, force: true });
});

function attribute(selector: string, name: string): string | null {
  return document.querySelector(selector)?.getAttribute(name) ?? null;
}

describe('index.html', () => {
  it('declares the page as the host expects', () => {
    expect(document.documentElement.lang).toBe('en');
    expect(attribute('meta[charset]', 'charset')).toBe('UTF-8');
    expect(attribute('meta[name="viewport"]', 'content')).toBe(
      'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no, viewport-fit=cover',
    );
    expect(attribute('meta[name="color-scheme"]', 'content')).toBe('dark');
    expect(document.title).toBe('Veltra');
    expect(attribute('link[rel="icon"]', 'href')).toBe('/veltra.svg');
    expect(document.querySelectorAll('#root')).toHaveLength(1);
  });

  it('loads exactly one module script and one style sheet from /assets/, nothing inline', () => {
    const scripts = [...document.querySelectorAll('script')];
    expect(scripts).toHaveLength(1);
    expect(scripts[0]?.type).toBe('module');
    expect(scripts[0]?.getAttribute('src')).toMatch(/^\/assets\/[^/]+\.js$/);
    expect(scripts[0]?.textContent).toBe('');

    const sheets = [...document.querySelectorAll('link[rel="stylesheet"]')];
    expect(sheets).toHaveLength(1);
    expect(sheets[0]?.getAttribute('href')).toMatch(/^\/assets\/[^/]+\.css$/);
    expect(document.querySelectorAll('style, link[rel="modulepreload"]')).toHaveLength(0);
  });
});

describe('bundle files', () => {
  it('puts the logo at the root, byte for byte the one in assets/logo', () => {
    const source = readFileSync(resolve(uiRoot, '../assets/logo/veltra.svg'));
    expect(readFileSync(join(outDir, 'veltra.svg')).equals(source)).toBe(true);
  });

  it('ships the Inter font files itself and names no remote host', () => {
    const href = attribute('link[rel="stylesheet"]', 'href') ?? '';
    const css = readFileSync(join(outDir, href), 'utf8');
    const fontUrls = [...css.matchAll(/url\(([^)]+)\)/g)].map((match) => match[1]?.replace(/["']/g, ''));
    const assets = new Set(readdirSync(join(outDir, 'assets')));

    expect(fontUrls.length).toBeGreaterThan(0);
    for (const url of fontUrls) {
      expect(url).toMatch(/^\/assets\/inter-[^/]+\.woff2$/);
      expect(assets.has(url?.slice('/assets/'.length) ?? '')).toBe(true);
    }
    expect(css).toMatch(/cyrillic/);
    expect(css).not.toMatch(/https?:\/\//);
  });

  it('ships no animation without end, whichever package its style comes from', () => {
    const href = attribute('link[rel="stylesheet"]', 'href') ?? '';
    const css = readFileSync(join(outDir, href), 'utf8');
    expect(css).toMatch(/@keyframes/);
    expect(endlessAnimations(css)).toEqual([]);
  });
});
