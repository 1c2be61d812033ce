// The web UI's own style: 120 columns, single quotes, no trailing commas, tags closed on their line.
export default {
  plugins: ['prettier-plugin-svelte'],
  printWidth: 120,
  singleQuote: true,
  trailingComma: 'none',
  bracketSameLine: true,
  // Svelte keeps the whitespace between tags as written: formatting must not add or drop any.
  htmlWhitespaceSensitivity: 'strict'
};
