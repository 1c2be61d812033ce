// The shell plugin's links: a click on (or inside) a link with target "_blank" to an external
// address (web, mail, telephone) opens it with the desktop's default handler, not in the view.
import { IPC_GLOBAL, type LinksConfig, type PageIpc } from './types';

/** The part of a click event the handler reads. */
export interface LinkClick {
  defaultPrevented: boolean;
  button: number;
  target: EventTarget | null;
  composedPath?: () => EventTarget[];
  preventDefault(): void;
}

interface LinkElement {
  tagName?: unknown;
  href?: unknown;
  target?: unknown;
}

interface Host {
  addEventListener(type: 'click', listener: (e: LinkClick) => void): void;
  document: { baseURI: string };
}

function linkOf(e: LinkClick): LinkElement | null {
  const path: unknown[] = e.composedPath ? e.composedPath() : [e.target];
  for (const item of path) {
    const el = item as LinkElement | null;
    if (el && typeof el.tagName === 'string' && el.tagName.toLowerCase() === 'a' && typeof el.href === 'string')
      return el;
  }
  return null;
}

// The click handler for `host`; the bridge is looked up per click, so the order in which the
// page scripts run does not matter.
export function externalLinkHandler(host: Host, config: LinksConfig): (e: LinkClick) => void {
  const external = config.externalSchemes;
  return (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const link = linkOf(e);
    if (!link || link.target !== '_blank') return;
    let url: URL;
    try {
      url = new URL(link.href as string, host.document.baseURI);
    } catch {
      return;
    }
    if (external.indexOf(url.protocol) < 0) return;
    e.preventDefault();
    const ipc = (host as unknown as Record<string, PageIpc | undefined>)[IPC_GLOBAL];
    if (ipc) ipc.invoke('plugin:shell|open', { path: url.href }).catch((err) => console.error(err));
  };
}

export function installLinks(host: Host, config: LinksConfig): void {
  host.addEventListener('click', externalLinkHandler(host, config));
}
