// The project the session list works in (none at every start) and the known projects.
import { get, writable } from 'svelte/store';
import { invoke } from '$lib/ipc';
import type { ListedProject } from '$lib/generated/commands';
import type { Project } from '$lib/components/panels/projects';
import { refreshStickyContextInfo } from './sticky';

export const currentProject = writable<Project | null>(null);
export const projects = writable<ListedProject[]>([]);

/**
 * The session list starts with no project: Claude is then told of none either, so the entry a
 * switch left behind in an earlier run (or before a reload of the page) goes.
 */
export async function startWithoutProject(): Promise<void> {
  if (get(currentProject)) return;
  try {
    await invoke('remove_sticky_context', { key: 'project:current' });
  } catch (e) {
    console.warn('Aktuelles Projekt konnte nicht zurückgesetzt werden:', e);
  }
  void refreshStickyContextInfo();
}

export async function loadProjects(): Promise<void> {
  try {
    const list = await invoke('list_projects');
    projects.set(list);
    console.log(`📁 ${list.length} Projekte geladen`);
  } catch (e) {
    console.error('Fehler beim Laden der Projekte:', e);
    throw e;
  }
}

/** `switch_project`; the answer becomes the current project. Rejects with the backend's text. */
export async function switchProject(id: string): Promise<Project> {
  const p = await invoke('switch_project', { projectId: id });
  currentProject.set(p);
  console.log(`📂 Projekt gewechselt: ${p.name} → ${p.working_dir}`);
  // A switch writes the current project into the sticky context.
  void refreshStickyContextInfo();
  return p;
}

/**
 * After a session was chosen: moves to the first known project of its directory when that is
 * not the current one. The session list is not reloaded for this.
 */
export async function followSessionProject(workingDir: string | null | undefined): Promise<void> {
  if (!workingDir) return;
  const match = get(projects).find((p) => p.working_dir === workingDir);
  if (!match || get(currentProject)?.id === match.id) return;
  const p = await invoke('switch_project', { projectId: match.id });
  currentProject.set(p);
  console.log(`📂 Projekt mitwechselt: ${p.name}`);
  void refreshStickyContextInfo();
}
