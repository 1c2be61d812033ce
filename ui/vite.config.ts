import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig(({ mode }) => ({
  plugins: [sveltekit()],
  // Mermaid alone is several hundred kilobytes; the warning would fire on every build.
  build: {
    chunkSizeWarningLimit: 1500,
    // Every module is one request through the shell's scheme and one more step before the page
    // runs: chunks below this size are merged into the ones that load with them.
    rollupOptions: { output: { experimentalMinChunkSize: 20_000 } }
  },
  // Component tests mount Svelte's browser build (in jsdom).
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  // Tests share the machine with the end-to-end suite: a generous limit per test. The global
  // style sheet is read as text by the test of its font lists.
  test: { include: ['src/**/*.test.ts'], environment: 'node', testTimeout: 20_000, css: { include: /app\.css/ } }
}));
