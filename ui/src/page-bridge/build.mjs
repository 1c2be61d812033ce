// Builds the page scripts the shell injects into every page: one self-contained classic script
// (IIFE) per entry, unminified, into the folder given as the first argument. The shell embeds
// them with the UI (tools/embed_assets) and wraps each in a function that receives its settings.
//
//   node src/page-bridge/build.mjs OUT_DIR
import { build } from 'vite';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node build.mjs OUT_DIR');
  process.exit(2);
}

for (const name of ['ipc', 'links', 'errors']) {
  await build({
    configFile: false,
    root: here,
    logLevel: 'warn',
    publicDir: false,
    build: {
      outDir: path.resolve(outDir),
      emptyOutDir: false,
      target: 'es2020',
      minify: false,
      reportCompressedSize: false,
      lib: {
        entry: path.join(here, `${name}.entry.ts`),
        formats: ['iife'],
        name: 'unused',
        fileName: () => `${name}.js`
      }
    }
  });
}
