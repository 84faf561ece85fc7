import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { extname, join, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vitest/config';

const repoRoot = resolve(import.meta.dirname, '..');

// Files served at the page root that live outside ui/, so each has a single source in the repo:
// the logo and the status icons. Missing folders are skipped (the icons arrive separately).
const rootFiles: ReadonlyArray<{ from: string; to: string }> = [
  { from: join(repoRoot, 'assets/logo/veltra.svg'), to: 'veltra.svg' },
  ...listFiles(join(repoRoot, 'assets/statuses/standard'), 'statuses/standard', '.png'),
  ...listFiles(join(repoRoot, 'assets/statuses/xstatuses'), 'statuses/xstatuses', '.png'),
];

function listFiles(folder: string, prefix: string, extension: string): { from: string; to: string }[] {
  if (!existsSync(folder)) return [];
  return readdirSync(folder)
    .filter((name) => extname(name).toLowerCase() === extension && statSync(join(folder, name)).isFile())
    .sort()
    .map((name) => ({ from: join(folder, name), to: `${prefix}/${name}` }));
}

const mimeTypes: Record<string, string> = { '.svg': 'image/svg+xml', '.png': 'image/png' };

function repoRootFiles(): Plugin {
  return {
    name: 'veltra-root-files',
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const path = (request.url ?? '').split('?')[0]?.replace(/^\//, '') ?? '';
        const file = rootFiles.find((entry) => entry.to === path);
        if (!file) {
          next();
          return;
        }
        response.setHeader('Content-Type', mimeTypes[extname(file.from)] ?? 'application/octet-stream');
        response.end(readFileSync(file.from));
      });
    },
    generateBundle() {
      for (const file of rootFiles) {
        this.emitFile({ type: 'asset', fileName: file.to, source: readFileSync(file.from) });
      }
    },
  };
}

// The webview reads WOFF2; dropping the WOFF fallbacks keeps them out of the bundle.
function woff2Only(): Plugin {
  return {
    name: 'veltra-woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]@fontsource[\\/][^?]*\.css(\?|$)/.test(id)) return null;
      return { code: code.replace(/,\s*url\([^)]*\.woff\)\s*format\(['"]woff['"]\)/g, ''), map: null };
    },
  };
}

export default defineConfig({
  plugins: [react(), repoRootFiles(), woff2Only()],
  publicDir: false,
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // Fonts and icons stay as files: the content policy allows data: images but not data: fonts.
    assetsInlineLimit: 0,
    // The page runs in one known engine; no legacy shims.
    modulePreload: { polyfill: false },
    target: 'es2022',
    sourcemap: false,
  },
  server: { port: 5173, strictPort: true },
  // `npm run preview` serves the build under the content policy the host sends, so a violation shows here.
  preview: {
    port: 4173,
    strictPort: true,
    headers: {
      'Content-Security-Policy': [
        "default-src 'self'",
        'connect-src ' +
          ["'self'", 'wss://localhost', 'ws://localhost', 'https://localhost', 'http://localhost:*'].join(
            ' ',
          ),
        "img-src 'self' data: blob: mediastream: https:",
        "media-src 'self' blob: data: mediastream:",
        "style-src 'self' 'unsafe-inline'",
        "font-src 'self'",
      ].join('; '),
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'build-checks/**/*.test.ts'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    unstubGlobals: true,
    // The cases check behaviour, not speed: whole-window flows on a loaded machine take longer than
    // vitest's 5 s default without being wrong.
    testTimeout: 30_000,
  },
});
