import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [sveltekit()],
  // The shell loads a development build from here.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  // Mermaid alone is several hundred kilobytes; the warning would fire on every build.
  build: {
    chunkSizeWarningLimit: 1500,
    // Every module is one request through the shell's scheme and one more step before the page
    // runs: chunks below this size are merged into the ones that load with them.
    rollupOptions: { output: { experimentalMinChunkSize: 20_000 } }
  },
  // Tests share the machine with the end-to-end suite: a generous limit per test. Component
  // tests (*.dom.test.ts) mount into jsdom with Svelte's browser build.
  test: {
    testTimeout: 20_000,
    projects: [
      { extends: true, test: { name: 'unit', include: ['src/**/*.test.ts'], exclude: ['src/**/*.dom.test.ts'], environment: 'node' } },
      { extends: true, resolve: { conditions: ['browser'] }, test: { name: 'dom', include: ['src/**/*.dom.test.ts'], environment: 'jsdom' } }
    ]
  }
});
