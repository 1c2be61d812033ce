// Set by the settings panel's "look for updates" button; the update dialog runs a manual check.
import { writable } from 'svelte/store';

export const updateCheckManual = writable(false);
