// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { foldThinking, MarkdownStream, renderInSlices, renderMarkdown, sanitizeHtml } from './markdown';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('sanitiser', () => {
  // Each case: an answer carrying an attack, and what must be gone from the rendered HTML.
  it.each([
    ['script element', '<script>alert(1)</script>hi', (d: HTMLElement) => !d.querySelector('script')],
    ['img onerror', '<img src="x" onerror="alert(1)">', (d: HTMLElement) => !d.querySelector('[onerror]')],
    ['javascript: link', '[klick](javascript:alert(1))', (d: HTMLElement) => !/javascript:/i.test(d.innerHTML)],
    [
      'javascript: link as HTML',
      '<a href=" JaVaScRiPt:alert(1)">x</a>',
      (d: HTMLElement) => !/javascript/i.test(d.innerHTML)
    ],
    ['iframe', '<iframe src="https://example.org"></iframe>', (d: HTMLElement) => !d.querySelector('iframe')],
    [
      'srcdoc iframe',
      '<iframe srcdoc="<script>alert(1)</script>"></iframe>',
      (d: HTMLElement) => !d.querySelector('iframe')
    ],
    [
      'form',
      '<form action="https://evil"><input name="pw"><button>Login</button></form>',
      (d: HTMLElement) => !d.querySelector('form, input, button')
    ],
    [
      'svg with script',
      '<svg><script>alert(1)</script><circle r="4"/></svg>',
      (d: HTMLElement) => !d.querySelector('script')
    ],
    ['svg onload', '<svg onload="alert(1)"><rect/></svg>', (d: HTMLElement) => !d.querySelector('[onload]')],
    [
      'svg link to javascript',
      '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>',
      (d: HTMLElement) => !/javascript/i.test(d.innerHTML)
    ],
    [
      'data: link',
      '<a href="data:text/html,<script>alert(1)</script>">x</a>',
      (d: HTMLElement) => !/data:/i.test(d.innerHTML)
    ],
    [
      'data: html as image source is refused',
      '<img src="data:text/html;base64,PHNjcmlwdD4=">',
      (d: HTMLElement) => !/data:/i.test(d.innerHTML)
    ],
    [
      'data: video',
      '<video src="data:video/mp4;base64,AAAA"></video>',
      (d: HTMLElement) => !/data:/i.test(d.innerHTML)
    ],
    [
      'object/embed',
      '<object data="x.swf"></object><embed src="x.swf">',
      (d: HTMLElement) => !d.querySelector('object, embed')
    ],
    ['style sheet', '<style>body{display:none}</style>text', (d: HTMLElement) => !d.querySelector('style')],
    [
      'relative link that would leave the app',
      '<a href="/settings">x</a>',
      (d: HTMLElement) => !d.querySelector('[href]')
    ],
    [
      'image-map area to an app path',
      '<map name="m"><area href="/x" shape="rect" coords="0,0,9,9"></map>',
      (d: HTMLElement) => !d.querySelector('[href]')
    ],
    [
      'SVG link to an app path',
      '<svg><a href="/x"><text>t</text></a></svg>',
      (d: HTMLElement) => !d.querySelector('[href]')
    ],
    [
      'mutation XSS through math/style',
      '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>',
      (d: HTMLElement) => !d.querySelector('[onerror]')
    ]
  ])('%s is removed', (_name, answer, safe) => {
    expect(safe(dom(renderMarkdown(answer)))).toBe(true);
  });

  it('keeps what the rendering needs: classes, data attributes, image data URLs, external links', () => {
    const img = 'data:image/png;base64,iVBORw0KGgo=';
    const d = dom(
      renderMarkdown(`![bild](${img})\n\n<div class="x-note" data-k="v">n</div>\n\n[web](https://example.org)`)
    );
    expect(d.querySelector('img')?.getAttribute('src')).toBe(img);
    expect(d.querySelector('.x-note')?.getAttribute('data-k')).toBe('v');
    const a = d.querySelector('a')!;
    expect([a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel')]).toEqual([
      'https://example.org',
      '_blank',
      'noopener noreferrer'
    ]);
  });

  // Each case: an answer, and the boxes that stay, as [checked] per box.
  it.each<[string, string, boolean[]]>([
    ['a task list keeps its boxes', '- [x] erledigt\n- [ ] offen', [true, false]],
    ['a loose task list too', '- [x] erledigt\n\n- [ ] offen', [true, false]],
    ['nested task lists', '1. [ ] eins\n   - [x] zwei', [false, true]],
    ['a text field at the start of an item', '<ul><li><input type="text" name="pw"> Passwort</li></ul>', []],
    ['a checkbox inside a sentence', '<p>Bitte <input type="checkbox"> ankreuzen</p>', []],
    ['a checkbox on its own', '<input type="checkbox" checked>', []],
    ['a checkbox after the start of an item', '<ul><li>Text <input type="checkbox"></li></ul>', []]
  ])('%s', (_n, answer, boxes) => {
    const d = dom(renderMarkdown(answer));
    const inputs = [...d.querySelectorAll('input')];
    expect(inputs.map((i) => i.hasAttribute('checked'))).toEqual(boxes);
    for (const i of inputs)
      expect(i.getAttributeNames().sort()).toEqual(
        i.hasAttribute('checked') ? ['checked', 'disabled', 'type'] : ['disabled', 'type']
      );
  });

  it('a task box written as HTML is kept only as a box: nothing to send, click or change', () => {
    const d = dom(
      renderMarkdown(
        '<ul><li><input type="checkbox" name="ok" value="1" form="f" onclick="alert(1)" autofocus> Ja</li></ul>'
      )
    );
    const box = d.querySelector('input')!;
    expect(box.getAttributeNames().sort()).toEqual(['disabled', 'type']);
    expect(box.disabled).toBe(true);
  });

  it('an in-page anchor stays', () => {
    expect(sanitizeHtml('<a href="#teil">x</a>')).toBe('<a href="#teil">x</a>');
  });
});

describe('renderMarkdown', () => {
  it('writes code blocks as the chat styles them, language in both attributes', () => {
    const d = dom(renderMarkdown('```sql title=x\nSELECT 1 < 2 & "a"\n```'));
    const wrapper = d.querySelector('.code-block-wrapper')!;
    expect(wrapper.getAttribute('data-lang')).toBe('sql title=x');
    expect(wrapper.querySelector('pre > code')!.getAttribute('class')).toBe('language-sql title=x');
    expect(wrapper.querySelector('code')!.textContent).toBe('SELECT 1 < 2 & "a"');
  });

  it.each([
    [
      'mermaid stays a code block in the chat',
      '```mermaid\ngraph TD; A-->B\n```',
      'div.code-block-wrapper[data-lang="mermaid"]'
    ],
    ['indented code has an empty language', '    let x = 1;', 'div.code-block-wrapper[data-lang=""] code.language-'],
    ['a single line break is a line break', 'eins\nzwei', 'p > br'],
    ['tables (gfm)', '| a | b |\n|---|---|\n| 1 | 2 |', 'table td']
  ])('%s', (_n, text, selector) => {
    expect(dom(renderMarkdown(text)).querySelector(selector)).not.toBeNull();
  });

  it('leaves formulas as text in the chat', () => {
    expect(dom(renderMarkdown('Es gilt $a^2$.')).textContent).toContain('$a^2$');
  });

  it('marks mermaid blocks for later drawing when asked', () => {
    const d = dom(renderMarkdown('```mermaid\ngraph TD; A-->B\n```', { mermaid: true }));
    expect(d.querySelector('[data-mermaid="pending"]')?.textContent).toBe('graph TD; A-->B');
  });
});

describe('foldThinking', () => {
  const preamble = (n: number) =>
    ['Lass mich das prüfen.', ...Array.from({ length: n - 1 }, (_, i) => `Zeile ${i + 2} <x>`)].join('\n');

  it.each([
    [4, false],
    [5, true]
  ])('a preamble of %i lines before an empty line and a heading is folded: %s', (n, folded) => {
    const text = `${preamble(n)}\n\n## Ergebnis\nAlles gut.`;
    const out = foldThinking(text);
    if (!folded) return expect(out).toBe(text);
    expect(out).toMatch(
      /^<div class="thinking-inline"><span class="thinking-label">💭<\/span><span class="thinking-text">/
    );
    expect(out).toContain('Zeile 5 &lt;x&gt;');
    expect(out.endsWith('\n\n## Ergebnis\nAlles gut.')).toBe(true);
    const d = dom(renderMarkdown(text));
    expect(d.querySelector('.thinking-inline .thinking-text')!.textContent).toBe(preamble(5).replace(/\n/g, '\n'));
    expect(d.querySelector('h2')!.textContent).toBe('Ergebnis');
  });

  it('turns thinking-block details into thinking boxes and leaves a text that has one alone', () => {
    const details =
      '<details class="thinking-block"><summary>t</summary><div class="thinking-content">X\nY</div></details>\n\nRest';
    expect(foldThinking(details)).toBe(
      '<div class="thinking-inline"><span class="thinking-label">💭</span><span class="thinking-text">X&#10;Y</span></div>\n\nRest'
    );
    const already = '<div class="thinking-inline">schon</div>\n' + preamble(6) + '\n\n## A';
    expect(foldThinking(already)).toBe(already);
  });
});

// The blocks of a stream together read as the text rendered whole (line breaks between blocks aside).
function expectRenderedWhole(blocks: { html: string }[], text: string) {
  expect(
    blocks
      .map((b) => b.html)
      .join('')
      .replace(/\n/g, '')
  ).toBe(renderMarkdown(text).replace(/\n/g, ''));
}

describe('MarkdownStream', () => {
  const answer = '# Titel\n\nErster Absatz mit **fett**.\n\n- a\n- b\n\n```js\nlet x = 1;\n```\n\nLetzter Absatz';
  const harder = [
    'Lass mich schauen.',
    'eins',
    'zwei',
    'drei',
    'vier',
    '',
    '## Ergebnis',
    '> Zitat',
    '> weiter',
    '',
    '1. a',
    '   - b',
    '',
    '   fortgesetzt',
    '2. c',
    '',
    '| x | y |',
    '|---|---|',
    '| 1 | 2 |',
    '',
    '<div class="n">roh</div>',
    '',
    '    eingerückt',
    '',
    '---',
    'Ende ~~weg~~ https://example.org'
  ].join('\n');

  it.each([
    ['a simple answer', answer, 5],
    ['lists, quotes, tables, raw HTML and a thinking preamble', harder, 0]
  ])(
    '%s renders like renderMarkdown at every length, keeping finished blocks',
    (_n, full, blockCount) => {
      const stream = new MarkdownStream();
      const answer = full;
      let kept = 0;
      let previous: ReturnType<MarkdownStream['update']> = [];
      for (let n = 1; n <= answer.length; n++) {
        const text = answer.slice(0, n);
        const blocks = stream.update(text);
        expectRenderedWhole(blocks, text);
        // Every block before the last one of the previous update is unchanged, unless the thinking
        // fold has just rewritten the start of the text.
        if (foldThinking(text).startsWith(foldThinking(answer.slice(0, n - 1)))) {
          for (let i = 0; i < previous.length - 1; i++) expect(blocks[i]).toBe(previous[i]);
          kept += previous.length > 1 ? 1 : 0;
        }
        previous = blocks;
      }
      expect(kept).toBeGreaterThan(answer.length / 2);
      if (blockCount) expect(previous.length).toBe(blockCount);
      expect(previous.length).toBeGreaterThan(3);
    },
    60_000
  ); // a render at every length: slow on a busy machine, not a speed check

  it.each([13, 60, 400])('renders like renderMarkdown when %i characters come at a time', (step) => {
    const stream = new MarkdownStream();
    const full = harder + '\n\n' + answer;
    let blocks: ReturnType<MarkdownStream['update']> = [];
    for (let n = step; n < full.length + step; n += step) {
      const text = full.slice(0, n);
      blocks = stream.update(text);
      expectRenderedWhole(blocks, text);
    }
    expect(blocks.length).toBeGreaterThan(1);
  });

  it('starts over when the text is replaced', () => {
    const stream = new MarkdownStream();
    stream.update('Eins\n\nZwei\n\nDrei');
    expect(stream.html('Anders')).toBe(renderMarkdown('Anders'));
  });
});

describe('renderInSlices', () => {
  // A long answer of every kind of block: headings, lists, code, tables, quotes, raw HTML.
  function longAnswer(sections: number): string {
    const parts: string[] = [];
    for (let i = 0; i < sections; i++)
      parts.push(
        `## Abschnitt ${i}\n\nText mit **fett**, \`code\` und [Link](https://example.org/${i}).\n\n` +
          `- Punkt ${i}a\n- Punkt ${i}b\n  - tiefer\n\n1. eins\n2. zwei\n\n` +
          '```ts\nconst x = ' +
          i +
          ';\n\nconsole.log(x);\n```\n\n' +
          `| Spalte | Wert |\n|---|---|\n| a | ${i} |\n| b | ${i + 1} |\n\n> Zitat ${i}\n\n<div class="n">roh ${i}</div>`
      );
    return parts.join('\n\n');
  }

  function slicesOf(text: string): Promise<{ html: string; calls: number }> {
    return new Promise((resolve) => {
      let calls = 0;
      renderInSlices(text, (blocks, done) => {
        calls++;
        if (done) resolve({ html: blocks.map((b) => b.html).join(''), calls });
      });
    });
  }

  it('ends with the same HTML as rendering the whole answer at once', async () => {
    const text = longAnswer(120);
    const { html, calls } = await slicesOf(text);
    expect(html.replace(/\n/g, '')).toBe(renderMarkdown(text).replace(/\n/g, ''));
    expect(calls).toBeGreaterThan(1);
  });

  it('renders a short answer in one slice, at once', () => {
    let shown = '';
    renderInSlices('# Kurz\n\nNur ein Absatz.', (blocks, done) => {
      if (done) shown = blocks.map((b) => b.html).join('');
    });
    expect(shown).toBe(renderMarkdown('# Kurz\n\nNur ein Absatz.'));
  });

  it('catches up with a text that grew by much over several calls, and with one that grew by little in one', () => {
    const text = longAnswer(120);
    const stream = new MarkdownStream();
    let update = stream.updateSome(text.slice(0, 200));
    expect(update.behind).toBe(false);
    const calls: boolean[] = [];
    do {
      update = stream.updateSome(text);
      calls.push(update.behind);
    } while (update.behind);
    expect(calls.length).toBeGreaterThan(1);
    const html = update.blocks.map((b) => b.html).join('');
    expect(html.replace(/\n/g, '')).toBe(renderMarkdown(text).replace(/\n/g, ''));
    expect(stream.updateSome(text + '\n\nNoch ein Satz.').behind).toBe(false);
  });

  it('renders a few kB of a stream that came at once over several calls, not in one', () => {
    // About 6 kB: the text of a delivery that a stream faster than the page leaves behind.
    const text = longAnswer(20);
    expect(text.length).toBeGreaterThan(5_000);
    const stream = new MarkdownStream();
    const first = stream.updateSome(text);
    expect(first.behind).toBe(true);
    expect(first.blocks.map((b) => b.html).join('').length).toBeLessThan(renderMarkdown(text).length / 2);
  });

  it('stops when asked to', () => {
    vi.useFakeTimers();
    try {
      let calls = 0;
      const stop = renderInSlices(longAnswer(300), () => calls++);
      // The next slice comes after the next frame.
      vi.runOnlyPendingTimers();
      expect(calls).toBe(1);
      vi.runOnlyPendingTimers();
      expect(calls).toBe(2);
      stop();
      vi.runAllTimers();
      expect(calls).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});
