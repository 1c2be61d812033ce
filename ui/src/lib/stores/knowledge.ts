// Knowledge entries found for the last tool call.
import { writable } from 'svelte/store';
import type { KnowledgeEntry } from '$lib/generated/commands';

/** A hint is a knowledge entry as the tool-hint lookup answers it. */
export type KnowledgeHint = KnowledgeEntry;

/** Entries of the last tool-hint lookup that found any; the knowledge panel empties it. */
export const activeKnowledgeHints = writable<KnowledgeHint[]>([]);
