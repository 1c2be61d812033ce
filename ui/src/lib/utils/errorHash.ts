// The error hash: two outputs of the same failure (other paths, ids, numbers, spacing or case)
// get one hash, so that the tracker counts them as one error.

export function normalizeError(output: string): string {
  return output
    .slice(0, 200)
    .replace(/\/[A-Za-z0-9_/.-]+/g, '<PATH>')
    .replace(/[0-9a-fA-F]{8}-[0-9a-fA-F]{4}/g, '<UUID>')
    .replace(/[0-9]+/g, '<N>')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
}

export function errorHash(output: string): string {
  const text = normalizeError(output);
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(31, h) + text.charCodeAt(i)) | 0;
  return `err_${Math.abs(h).toString(36)}`;
}
