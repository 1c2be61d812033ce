// The session list's own display formats.

/** "gerade eben", "vor 5 Min", "vor 3 Std", "gestern", else "dd.mm." */
export function relativeTime(updatedAt: string, now: Date): string {
  const then = new Date(updatedAt);
  const d = now.getTime() - then.getTime();
  if (isNaN(d) || d < 60_000) return 'gerade eben';
  if (d < 3_600_000) return `vor ${Math.floor(d / 60_000)} Min`;
  if (d < 86_400_000) return `vor ${Math.floor(d / 3_600_000)} Std`;
  if (d < 172_800_000) return 'gestern';
  return then.toLocaleDateString('de-DE', { day: '2-digit', month: '2-digit' });
}

/** 0 → "", below a cent "0.4¢", else "1,23$". */
export function sessionCost(usd: number): string {
  if (!usd) return '';
  if (usd < 0.01) return `${(usd * 100).toFixed(1)}¢`;
  return `${usd.toFixed(2).replace('.', ',')}$`;
}
