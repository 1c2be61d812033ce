// A dialog drawn over the whole window lives at the end of the body while it is shown. Each pane
// of the workbench contains its layout and paint (a change inside one redraws that pane alone),
// and so is also the frame of every fixed-position element inside it: a dialog left there would
// cover its pane only.
import type { ActionReturn } from 'svelte/action';

export function portal(node: HTMLElement): ActionReturn {
  document.body.appendChild(node);
  return { destroy: () => node.remove() };
}
