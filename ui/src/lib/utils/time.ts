// Ids and time stamps of the UI's own records.

/** A random version-4 UUID. */
export function newId(): string {
  return crypto.randomUUID();
}

/** ISO 8601 in UTC with milliseconds and "Z", the form of the UI's stored records. */
export function toIsoUtc(date: Date): string {
  return date.toISOString();
}

/** Reads a stored time stamp (RFC 3339 or ISO 8601); an unreadable text gives an invalid date. */
export function parseTimestamp(text: string | null | undefined): Date {
  return new Date(text ?? '');
}
