import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, quietConsole, settle } from '$lib/tests/fake-shell';
import { buildSlides, isPlan, plainText, planSummary, presentPlan } from './plan';

const pad = (s: string, n = 200) => s + '\n\n' + 'Füllsatz. '.repeat(Math.ceil(n / 10));

describe('isPlan', () => {
  it.each([
    ['199 characters are never a plan', '```mermaid\n' + 'x'.repeat(199 - 15) + '\n```', false],
    ['a mermaid fence (any case) in a long text', pad('```Mermaid\ngraph TD\n```'), true],
    ['three headings and a planning word', pad('## A\n## B\n## C\nDie Reihenfolge steht.'), true],
    ['planning words count as whole words only', pad('## A\n## B\n## C\nPlanänderung und Planung'), false],
    ['three headings without a planning word and few numbered lines', pad('## A\n## B\n## C\n1. x\n2. y'), false],
    ['"###" does not count as a second-level heading', pad('### A\n### B\n### C\nPlan'), false],
    ['four numbered lines and two headings', pad('## A\n1. a\n2. b\n## B\n3. c\n4. d'), true],
    ['four numbered lines and one heading', pad('## A\n1. a\n2. b\n3. c\n4. d'), false]
  ])('%s', (_n, text, plan) => {
    if (_n.startsWith('199')) expect(text.length).toBe(199);
    expect(isPlan(text)).toBe(plan);
  });
});

describe('buildSlides', () => {
  const plan = [
    '# Umbau der Anmeldung',
    '',
    'Dieser Plan beschreibt den Umbau in drei Phasen.',
    '',
    '## Architektur',
    '```mermaid',
    'graph TD; A-->B',
    '```',
    'Die Anmeldung läuft künftig über **einen** Dienst mit `token`.',
    '',
    '## Dateien',
    '```ts',
    'export const x = 1;',
    '```',
    '## Kurz',
    'nur wenig Text hier.',
    '## Tabelle',
    '| a | b |',
    '|---|:-:|',
    '| 1 | 2 |',
    '- erster Punkt',
    '* zweiter Punkt'
  ].join('\n');

  it('cuts a plan into a title slide and one slide per diagram, code block and longer section text', () => {
    expect(buildSlides(plan)).toEqual([
      { type: 'text', title: '📋 Umbau der Anmeldung', content: 'Dieser Plan beschreibt den Umbau in drei Phasen.' },
      { type: 'mermaid', title: 'Architektur', content: 'graph TD; A-->B' },
      { type: 'text', title: 'Architektur', content: 'Die Anmeldung läuft künftig über einen Dienst mit token.' },
      { type: 'code', title: 'Dateien', content: 'export const x = 1;', language: 'ts' },
      { type: 'text', title: 'Tabelle', content: '| a | b |\n\n| 1 | 2 |\n• erster Punkt\n• zweiter Punkt' }
    ]);
  });

  it('a mermaid answer without sections gives the title slide and its first 2000 characters', () => {
    const text = '```mermaid\ngraph TD; A-->B\n```\n' + 'Text '.repeat(600);
    const slides = buildSlides(text);
    expect(slides.map((s) => [s.type, s.title])).toEqual([
      ['text', '📋 Plan'],
      ['text', 'Plan']
    ]);
    expect(slides[1].content).toBe(plainText(text.slice(0, 2000)));
    expect(slides[1].content).toContain('graph TD');
  });

  it('a fence without a word stays in the section text', () => {
    const slides = buildSlides('## A\n```\nnackter Block mit genug Text darin\n```');
    expect(slides.slice(1)).toEqual([
      { type: 'text', title: 'A', content: '```\nnackter Block mit genug Text darin\n```' }
    ]);
  });

  it.each([
    ['a short preamble becomes the list of headings', '# T\nkurz\n## Eins\nx\n## Zwei\ny', '1. Eins\n2. Zwei'],
    ['no preamble and no headings', '# T', 'Plan wird im Detail auf den folgenden Slides angezeigt.'],
    ['a long preamble is cut to 497 characters and "..."', 'p'.repeat(600) + '\n## A', 'p'.repeat(497) + '...']
  ])('summary: %s', (_n, text, summary) => expect(planSummary(text)).toBe(summary));

  it.each([
    ['**fett** und *kursiv* und `code`', 'fett und kursiv und code'],
    ['- a\n* b', '• a\n• b'],
    ['| a |\n| --- |\n| 1 |', '| a |\n\n| 1 |'],
    ['a\n\n\n\n\nb', 'a\n\nb'],
    ['**über\nzwei Zeilen**', '**über\nzwei Zeilen**']
  ])('plain text of %j', (md, text) => expect(plainText(md)).toBe(text));
});

describe('presentPlan', () => {
  const plan = pad(
    '# P\n## Architektur\n```mermaid\ngraph TD\n```\n## Phase 2\nMehr als dreißig Zeichen Text stehen hier.\n## C'
  );
  afterEach(() => {
    delete (globalThis as any).window;
    vi.restoreAllMocks();
  });

  it('clears the presentation and sends each slide in order', async () => {
    const shell = fakeShell('main');
    shell.install();
    expect(await presentPlan(plan)).toBe(true);
    expect(shell.calls.map((c) => c[0])).toEqual([
      'presentation_clear',
      ...buildSlides(plan).map(() => 'presentation_send_slide')
    ]);
    expect(shell.called('presentation_send_slide').map((c) => c[1].slide)).toEqual(buildSlides(plan));
  });

  // A long answer of many sections with numbered lists reads like a plan: every slide goes, one
  // awaited call after the other.
  const longAnswer = Array.from(
    { length: 300 },
    (_, i) =>
      `## Abschnitt ${i}\n\n1. eins\n2. zwei\n\nDer Text des Abschnitts ${i} ist länger als dreißig Zeichen.\n\n`
  ).join('');

  it('sends the title slide and every slide after it, in order', async () => {
    const shell = fakeShell('main');
    shell.install();
    quietConsole();
    expect(isPlan(longAnswer)).toBe(true);
    const slides = buildSlides(longAnswer);
    expect(await presentPlan(longAnswer)).toBe(true);
    const sent = shell.called('presentation_send_slide').map((c) => c[1].slide);
    expect(sent).toEqual(slides);
    expect(console.log).toHaveBeenCalledWith(
      `📊 Plan erkannt → ${slides.length} Slides ans Präsentationsfenster gesendet`
    );
  });

  it('a newer plan stops the one being sent and clears the window after its last call', async () => {
    let release = () => {};
    const shell = fakeShell('main', {
      // The older plan's first slide is held until the newer one has been handed over.
      presentation_send_slide: (a) =>
        a.slide.title.startsWith('📋 Alt') ? new Promise<void>((r) => (release = r)) : null
    });
    shell.install();
    quietConsole();
    const older = presentPlan('# Alt\n' + longAnswer);
    await settle();
    const newer = presentPlan('# Neu\n' + plan);
    await settle();
    release();
    expect(await older).toBe(false);
    expect(await newer).toBe(true);
    const calls = shell.calls.map((c) => (c[0] === 'presentation_clear' ? 'clear' : c[1].slide.title));
    expect(calls).toEqual(['clear', '📋 Alt', 'clear', ...buildSlides('# Neu\n' + plan).map((s) => s.title)]);
  });

  it('leaves an answer that is no plan alone, and stops at the first failing call', async () => {
    const shell = fakeShell('main', {
      presentation_send_slide: () => {
        throw 'Fenster weg';
      }
    });
    shell.install();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await presentPlan('kurz')).toBe(false);
    expect(shell.calls).toEqual([]);
    expect(await presentPlan(plan)).toBe(false);
    expect(shell.calls.map((c) => c[0])).toEqual(['presentation_clear', 'presentation_send_slide']);
    expect(warn).toHaveBeenCalledWith('Präsentationsfenster konnte nicht erreicht werden:', 'Fenster weg');
  });
});
