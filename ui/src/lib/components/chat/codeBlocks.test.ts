// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { decorateCodeBlocks } from './codeBlocks';

const block = (lang: string) =>
  `<div class="code-block-wrapper" data-lang="${lang}"><pre><code>x = 1</code></pre></div>`;
const headers = (root: Element) => [...root.querySelectorAll('.code-header')].map((h) => h.textContent);
const settled = () => new Promise((r) => setTimeout(r, 0));

describe('decorateCodeBlocks', () => {
  let root: HTMLElement;
  let stop = () => {};
  afterEach(() => {
    stop();
    root.remove();
  });

  it('decorates the blocks there at once and each block added later exactly once', async () => {
    root = document.createElement('div');
    root.innerHTML = block('ts');
    document.body.append(root);
    stop = decorateCodeBlocks(root).destroy;
    expect(headers(root)).toEqual(['ts📋']);

    // A block added on its own, one inside a larger piece, and one added and removed at once.
    const piece = document.createElement('section');
    piece.innerHTML = '<p>Text</p>' + block('py');
    root.insertAdjacentHTML('beforeend', block('sh'));
    root.append(piece);
    const gone = document.createElement('div');
    gone.innerHTML = block('go');
    root.append(gone);
    gone.remove();
    await settled();
    expect(headers(root)).toEqual(['ts📋', 'sh📋', 'py📋']);
    expect(root.querySelectorAll('.copy-btn')).toHaveLength(3);
  });
});
