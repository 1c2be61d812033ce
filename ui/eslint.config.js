import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import prettier from 'eslint-config-prettier';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

export default defineConfig(
  // Build output, and the maps the build writes from the command and event tables.
  { ignores: ['build/', '.svelte-kit/', 'src/lib/generated/'] },
  js.configs.recommended,
  ts.configs.recommended,
  svelte.configs.recommended,
  // Layout is prettier's: no rule here argues with it.
  prettier,
  svelte.configs.prettier,
  {
    languageOptions: { globals: globals.browser },
    rules: {
      // Leaving a key out of a copy by rest destructuring names it without using it.
      '@typescript-eslint/no-unused-vars': ['error', { ignoreRestSiblings: true }]
    }
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts', '**/*.svelte.js'],
    languageOptions: { parserOptions: { parser: ts.parser, extraFileExtensions: ['.svelte'], svelteConfig } }
  },
  {
    // Typed rules: a promise nobody waits for is marked `void`, none goes where a plain value is
    // expected, and a switch over a union names every case.
    files: ['src/**/*.ts', 'src/**/*.svelte'],
    languageOptions: { parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname } },
    rules: {
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
      '@typescript-eslint/switch-exhaustiveness-check': 'error'
    }
  },
  {
    // Build scripts and configuration run in Node.
    files: ['*.js', '*.ts', 'src/page-bridge/build.mjs'],
    languageOptions: { globals: globals.node }
  },
  {
    // Tests and their stand-ins take and hand out loosely shaped values on purpose.
    files: ['**/*.test.ts', 'src/lib/tests/*.ts'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' }
  }
);
