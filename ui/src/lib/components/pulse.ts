// The pulse of the small marks that show Claude at work: the title bar's dot and the dots of the
// answer being awaited. As a CSS animation, a mark was painted again in every frame (WebKit's
// timeline shows it), and in every frame in which something else changed too (the agent tree,
// ten times a second, while agents come in) the two areas were drawn as one rectangle over
// everything between them; an animated scale also laid the chat's list out again each frame.
// These marks take a new look four times a second instead.
import type { ActionReturn } from 'svelte/action';

/** The mark's look at `phase` (0 to 1) of its cycle. */
export interface PulseLook {
  opacity: number;
  scale?: number;
}

export interface Pulse {
  /** One cycle, in ms. */
  period: number;
  /** How far behind the shared clock this mark is, in ms. */
  delay?: number;
  look: (phase: number) => PulseLook;
}

export const STEP_MS = 250;

/** Bright, half dimmed at mid-cycle, bright again. */
export const breathe = (phase: number): PulseLook => ({ opacity: 0.75 + 0.25 * Math.cos(2 * Math.PI * phase) });

/** Dim and small, lit and a little larger at 30 % of the cycle, dim again from 60 %. */
export function blink(phase: number): PulseLook {
  const lit = phase < 0.3 ? phase / 0.3 : phase < 0.6 ? (0.6 - phase) / 0.3 : 0;
  return { opacity: 0.25 + 0.75 * lit, scale: 0.8 + 0.3 * lit };
}

/** The look of a mark `now` ms into the shared clock. */
export function lookAt(pulse: Pulse, now: number): PulseLook {
  const t = (now - (pulse.delay ?? 0)) % pulse.period;
  return pulse.look((t < 0 ? t + pulse.period : t) / pulse.period);
}

const marks = new Map<HTMLElement, Pulse>();
let timer: ReturnType<typeof setInterval> | undefined;

// A mark below full opacity is drawn in a layer of its own. At 1 the layer would go, and come
// back at the next step, and each time the whole page is laid out again: 0.99 looks the same.
const BRIGHTEST = 0.99;

function draw(node: HTMLElement, pulse: Pulse, now: number) {
  const { opacity, scale } = lookAt(pulse, now);
  node.style.opacity = Math.min(opacity, BRIGHTEST).toFixed(2);
  if (scale !== undefined) node.style.transform = `scale(${scale.toFixed(2)})`;
}

function tick() {
  const now = performance.now();
  for (const [node, pulse] of marks) draw(node, pulse, now);
}

function set(node: HTMLElement, pulse: Pulse | null) {
  if (pulse) {
    marks.set(node, pulse);
    draw(node, pulse, performance.now());
    timer ??= setInterval(tick, STEP_MS);
    return;
  }
  if (!marks.delete(node)) return;
  node.style.removeProperty('opacity');
  node.style.removeProperty('transform');
  if (marks.size === 0) {
    clearInterval(timer);
    timer = undefined;
  }
}

/** Pulses the element while `pulse` is given; one shared clock serves every mark. */
export function pulse(node: HTMLElement, pulse: Pulse | null): ActionReturn<Pulse | null> {
  set(node, pulse);
  return {
    update: (next) => set(node, next),
    destroy: () => set(node, null)
  };
}
