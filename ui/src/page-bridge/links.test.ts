import { describe, expect, it, vi } from 'vitest';
import { externalLinkHandler, type LinkClick } from './links';
import { IPC_GLOBAL } from './types';

const schemes = ['http:', 'https:', 'mailto:', 'tel:'];

function link(href: string, target = '_blank', tagName = 'A') {
  return { tagName, href, target } as unknown as EventTarget;
}

function click(path: EventTarget[], init: Partial<LinkClick> = {}) {
  const e = {
    defaultPrevented: false,
    button: 0,
    target: path[0] ?? null,
    composedPath: () => path,
    preventDefault: vi.fn(),
    ...init
  };
  return e;
}

function page() {
  const opened: unknown[] = [];
  const host = {
    addEventListener() {},
    document: { baseURI: 'tandrel://localhost/chat' },
    [IPC_GLOBAL]: {
      invoke: (cmd: string, args: unknown) => {
        opened.push([cmd, args]);
        return Promise.resolve(null);
      }
    }
  };
  return { host, opened, handle: externalLinkHandler(host, { externalSchemes: schemes }) };
}

describe('external links', () => {
  it.each([
    ['https://example.org/a?b#c', 'https://example.org/a?b#c'],
    ['HTTP://Example.org', 'http://example.org/'],
    ['mailto:a@b.de', 'mailto:a@b.de'],
    ['tel:+49301234', 'tel:+49301234']
  ])('opens %s with the desktop', (href, opened) => {
    const p = page();
    const e = click([{ tagName: 'SPAN' } as unknown as EventTarget, link(href), {} as EventTarget]);
    p.handle(e);
    expect(e.preventDefault).toHaveBeenCalled();
    expect(p.opened).toEqual([['plugin:shell|open', { path: opened }]]);
  });

  it.each([
    ['another target', click([link('https://example.org', '_self')])],
    ['no target', click([link('https://example.org', '')])],
    ['an own page', click([link('/settings')])],
    ['another scheme', click([link('ftp://example.org')])],
    ['a script address', click([link('javascript:alert(1)')])],
    ['an unreadable address', click([link('http://[')])],
    ['no link', click([{ tagName: 'DIV' } as unknown as EventTarget])],
    ['a link without address', click([{ tagName: 'A', target: '_blank' } as unknown as EventTarget])],
    ['another button', click([link('https://example.org')], { button: 1 })],
    ['a handled click', click([link('https://example.org')], { defaultPrevented: true })]
  ])('leaves %s to the page', (_what, e) => {
    const p = page();
    p.handle(e);
    expect(e.preventDefault).not.toHaveBeenCalled();
    expect(p.opened).toEqual([]);
  });

  it('finds the link from the target without composedPath, and only the schemes it was given', () => {
    const p = page();
    const e = click([], { target: link('https://example.org/x'), composedPath: undefined });
    p.handle(e);
    expect(p.opened).toEqual([['plugin:shell|open', { path: 'https://example.org/x' }]]);

    const mailOnly = externalLinkHandler(p.host, { externalSchemes: ['mailto:'] });
    const web = click([link('https://example.org')]);
    mailOnly(web);
    expect(web.preventDefault).not.toHaveBeenCalled();
  });
});
