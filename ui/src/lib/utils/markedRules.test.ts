// The rules marked lexes with, as this application fits them, match exactly what marked's own
// rules match, on every rest of text the lexer hands them.
import { describe, expect, it } from 'vitest';
import { Lexer } from 'marked';
import { StartAnchored } from './markdown';

const documents = [
  '# T\n\n- a\n- b\n\n  c\n\n1. x\n2. y\n\n> q\n> r\n\n```js\nlet a;\n\n```\n\n    code\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n***\n',
  '<div>\nhi\n</div>\n\n[x]: https://e.org\n\nsee [x] and **b** _i_ `c` ~~s~~ https://auto.org www.x.de a@b.de mailto:a@b.de\n',
  'line  \nbreak\\\nx\n\nSetext\n===\n\n- [ ] task\n- [x] done\n\n---\n\n&amp; <b>x</b> ![i](data:image/png;base64,AA) <https://x.y>\n',
  '*a **b** c* __u__ ***z*** \\*esc\\* `` a ` b `` foo_bar_baz **a*b** x ~~y~~ ~z~ &copy; &#169;\n',
  'a\n===\nb\nc\n---\na\n\n---\n- a\n---\n```\nx\n```\n===\na\n   ---  \na\n    ---\na\n \nb\n==\n> a\n---\n',
  '[d]: /x\na\n===\n\n[d]: /x\n\na\n---\n\nx\n=\n\ny\n-\na  \n  ===  \n\np\n<div>\n---\n<script>alert(1)</script>\n',
  'Lass mich schauen.\nZeile\n\n$$x$$ und $y$\n\n1) eins\n2) zwei\n\n~~~\nz\n~~~\n\n<!-- c -->\n\n| x |\n|:-:|\n'
];

describe('marked rules fitted to the page engine', () => {
  it('every fitted rule matches as the rule it replaces, on every rest of every document', () => {
    let fitted = 0;
    for (const set of [Lexer.rules.block, Lexer.rules.inline])
      for (const rules of Object.values(set) as Record<string, unknown>[])
        for (const [name, rule] of Object.entries(rules)) {
          if (!(rule instanceof StartAnchored)) continue;
          fitted++;
          const original = new RegExp(rule.source, rule.flags.replace('y', ''));
          for (const doc of documents)
            for (let at = 0; at < doc.length; at++) {
              const rest = doc.slice(at);
              const want = original.exec(rest);
              const got = rule.exec(rest);
              if (JSON.stringify(got) !== JSON.stringify(want))
                expect([name, rest.slice(0, 40), got?.[0]]).toEqual([name, rest.slice(0, 40), want?.[0]]);
            }
        }
    expect(fitted).toBeGreaterThan(20);
  });
});
