// Written by the build from the application's settings table: do not edit.
// Per stored setting its meaning and its value while none is stored; null for one that stays
// unset until written.

export interface Settings {
  /** The session the chat shows at start-up and new messages belong to; empty: none. */
  active_session_id: string | null;
  /** How the daemon's agents share a task: solo, handlanger, experten or auto. */
  agent_mode: string;
  /** The model the daemon asks: haiku, sonnet or opus. */
  claude_model: string;
  /** The project whose knowledge hints go with each message. */
  current_project_name: string | null;
  /** The update server's host, optionally with ":port"; unset: the build's server. */
  update_host: string | null;
  /** The package owner on the update server; unset: the build's owner. */
  update_owner: string | null;
  /** Sent as Basic authentication to the update server only; unset: none is sent. */
  update_token: string | null;
  /** A PEM file of extra CA certificates trusted beside the system's. */
  update_ca_file: string | null;
}

export type SettingKey = keyof Settings;

export const settingDefaults: Settings = {
  active_session_id: null,
  agent_mode: "solo",
  claude_model: "opus",
  current_project_name: null,
  update_host: null,
  update_owner: null,
  update_token: null,
  update_ca_file: null,
};
