// Knowledge entries found for the last tool call.
import { writable } from 'svelte/store';
import type { KnowledgeHint } from '$lib/generated/commands';

export type { KnowledgeHint };

/** Entries of the last tool-hint lookup that found any; the knowledge panel empties it. */
export const activeKnowledgeHints = writable<KnowledgeHint[]>([]);
