// Decorates rendered code blocks below an element with a language label and a copy button,
// now and whenever new blocks appear (streamed answers are rendered anew, so their blocks
// are new elements).
import { invokeRaw } from '$lib/ipc';
import { ignoreFailure } from '$lib/utils/ignore';

function decorate(wrapper: HTMLElement) {
  wrapper.setAttribute('data-copy-added', 'true');
  const code = wrapper.querySelector('code')?.textContent ?? '';
  const header = document.createElement('div');
  header.className = 'code-header';
  const lang = wrapper.getAttribute('data-lang') ?? '';
  if (lang) {
    const label = document.createElement('span');
    label.className = 'code-lang';
    label.textContent = lang;
    header.appendChild(label);
  }
  const button = document.createElement('button');
  button.className = 'copy-btn';
  button.title = 'Code kopieren';
  button.textContent = '📋';
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
      button.textContent = '✓';
      button.classList.add('copied');
      setTimeout(() => {
        button.textContent = '📋';
        button.classList.remove('copied');
      }, 2000);
    } catch (e) {
      console.error('Kopieren fehlgeschlagen:', e);
    }
  };
  button.addEventListener('click', () => void copy());
  header.appendChild(button);
  wrapper.insertBefore(header, wrapper.firstChild);
}

const UNDECORATED = '.code-block-wrapper:not([data-copy-added])';

function decorateAll(root: Element) {
  if (root.matches(UNDECORATED)) decorate(root as HTMLElement);
  root.querySelectorAll<HTMLElement>(UNDECORATED).forEach(decorate);
}

/** Svelte action: keeps every code block below `node` decorated. */
export function decorateCodeBlocks(node: HTMLElement) {
  decorateAll(node);
  // Only what was added is looked through: a search of the whole list per change cost a long
  // answer, which changes at every streamed update and every slice it unfolds by, its whole size.
  const observer = new MutationObserver((records) => {
    for (const record of records)
      for (const added of record.addedNodes) if (added instanceof Element && added.isConnected) decorateAll(added);
  });
  observer.observe(node, { childList: true, subtree: true });
  return { destroy: () => observer.disconnect() };
}

/**
 * Svelte action: a click on a link inside an answer never navigates the view; web links open
 * in the desktop's browser.
 */
export function openLinksOutside(node: HTMLElement) {
  const onClick = (e: MouseEvent) => {
    const link = (e.target as Element | null)?.closest?.('a');
    if (!link || !node.contains(link)) return;
    e.preventDefault();
    let url: URL;
    try {
      url = new URL(link.getAttribute('href') ?? '', document.baseURI);
    } catch (e) {
      ignoreFailure('Link ohne gültige Adresse, nicht geöffnet:', e);
      return;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return;
    invokeRaw('plugin:shell|open', { path: url.href }).catch((err) =>
      console.error('Link konnte nicht geöffnet werden:', err)
    );
  };
  node.addEventListener('click', onClick);
  return { destroy: () => node.removeEventListener('click', onClick) };
}
