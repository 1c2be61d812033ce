// Tests only: a panel mounted in jsdom against the recording shell, clicked as a user clicks.
import { flushSync, mount, unmount } from 'svelte';
import { fakeShell, settle, type CommandFn, type FakeShell } from './fake-shell';

export interface Mounted {
  target: HTMLElement;
  shell: FakeShell;
  /**
   * Clicks the first element of `selector` whose text holds `text`, then lets the page settle.
   * It looks through the whole page, as a user does: a panel's dialogs are shown at the end of
   * the body.
   */
  click(selector: string, text?: string): Promise<void>;
  /** The texts of the elements of `selector`, trimmed. */
  texts(selector: string): string[];
  end(): void;
}

// Answers `answers` one after the other; an Error entry is thrown as the backend's text.
export function inTurn(...answers: unknown[]): CommandFn {
  let i = 0;
  return () => {
    const a = answers[Math.min(i++, answers.length - 1)];
    if (a instanceof Error) throw a.message;
    return a;
  };
}

export async function mountPanel(
  component: any,
  commands: Record<string, CommandFn>,
  label = 'main'
): Promise<Mounted> {
  const shell = fakeShell(label, commands);
  shell.install();
  const target = document.createElement('div');
  document.body.appendChild(target);
  const view = mount(component, { target });
  await settle();
  flushSync();
  return {
    target,
    shell,
    async click(selector, text = '') {
      const el = [...document.body.querySelectorAll<HTMLElement>(selector)].find((e) => e.textContent?.includes(text));
      if (!el) throw new Error(`no ${selector} with ${text} in: ${document.body.textContent}`);
      el.click();
      await settle();
      flushSync();
    },
    texts: (selector) => [...document.body.querySelectorAll(selector)].map((e) => e.textContent?.trim() ?? ''),
    end() {
      void unmount(view);
      shell.uninstall();
      target.remove();
    }
  };
}
