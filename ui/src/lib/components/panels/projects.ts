// Project bar: the record of a new project, shortened directories and a name from a folder.
import type { Project } from '$lib/generated/commands';

export type { Project };

/** More than three pieces at "/" show ".../" and the last piece; shorter paths stay whole. */
export function shortPath(path: string): string {
  const parts = path.split('/');
  return parts.length > 3 ? `.../${parts[parts.length - 1]}` : path;
}

/** The last component once trailing slashes are gone; empty for "/" and the like. */
export function folderName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

export function newProject(name: string, dir: string, now: Date, id: string): Project {
  const stamp = now.toISOString();
  return {
    id,
    name: name.trim(),
    working_dir: dir.trim(),
    claude_md_path: null,
    description: null,
    last_used: stamp,
    created_at: stamp,
    session_count: 0
  };
}
