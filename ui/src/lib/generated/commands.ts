// Written by the build from the application's command table: do not edit.
// Per command its arguments (camelCase keys) and its result.

export interface AuditEntry {
  id: string;
  timestamp: string;
  category: "guard_rail" | "pattern" | "hook" | "skill" | "setting" | "mcp" | "memory";
  action: "create" | "update" | "delete" | "enable" | "disable";
  item_id: string;
  item_name: string;
  old_value: unknown | null;
  new_value: unknown | null;
  reason: string | null;
  auto_corrected: boolean;
  session_id: string | null;
}

export interface AuditStats {
  total: number;
  auto_corrected: number;
  today: number;
}

export interface ChatMessage {
  id: string;
  session_id: string;
  role: string;
  content: string;
  model: string | null;
  agent_id: string | null;
  timestamp: string;
}

export interface DbStats {
  permissions: number;
  audit_entries: number;
  memory_entries: number;
  patterns: number;
  db_size_kb: number;
}

export interface MonitorEvent {
  id: string;
  timestamp: string;
  event_type: string;
  summary: string;
  details: string | null;
  agent_id: string | null;
  session_id: string | null;
  duration_ms: number | null;
  error: string | null;
}

export interface Permission {
  id: string;
  pattern: string;
  tool: string | null;
  path_pattern: string | null;
  permission_type: "Session" | "Permanent";
  action: "Allow" | "Deny";
  created_at: string;
  use_count: number;
  last_used: string | null;
}

export interface Project {
  id: string;
  name: string;
  working_dir: string;
  claude_md_path: string | null;
  description: string | null;
  last_used: string;
  created_at: string;
  session_count: number;
}

export interface Session {
  id: string;
  claude_session_id: string | null;
  title: string;
  working_dir: string | null;
  message_count: number;
  token_input: number;
  token_output: number;
  cost_usd: number;
  status: string;
  created_at: string;
  updated_at: string;
  last_message: string | null;
}

export interface SlashCommand {
  name: string;
  description: string;
  category: string;
  source: string;
}

export interface Slide {
  type: string;
  content: string;
  language: string | null;
  title: string | null;
}

export interface TtsVoice {
  available: boolean;
  default: boolean;
  description: string;
  id: string;
  name: string;
}

export interface UpdateInfo {
  available: boolean;
  current_version: string;
  latest_version: string | null;
  release_notes: string | null;
  download_url: string | null;
  download_size: number | null;
  sha256: string | null;
  bundle_url: string | null;
  bundle_sha256: string | null;
}

export interface VoiceStatus {
  whisper_available: boolean;
  piper_available: boolean;
  whisper_model: string;
  piper_model: string;
  openai_available: boolean;
}

export interface Commands {
  add_audit_entry: {
    args: { category: string; action: string; itemId: string; itemName: string; oldValue?: unknown | null; newValue?: unknown | null; reason?: string | null; autoCorrected: boolean; };
    result: null;
  };
  add_mcp_server: { args: Record<string, unknown>; result: unknown };
  add_permission: {
    args: { pattern: string; tool?: string | null; pathPattern?: string | null; permissionType: string; action: string; };
    result: string;
  };
  apply_bundle_update: {
    args: { bundleUrl: string; expectedSha256: string; };
    result: null;
  };
  apply_update: {
    args: { updatePath: string; };
    result: null;
  };
  auto_save_error_pattern: { args: Record<string, unknown>; result: unknown };
  chat_window_close: {
    args: {};
    result: null;
  };
  chat_window_open: {
    args: {};
    result: null;
  };
  check_action: {
    args: { tool: string; command: string; path?: string | null; };
    result: unknown;
  };
  check_for_update: {
    args: {};
    result: UpdateInfo;
  };
  check_voice_availability: {
    args: {};
    result: VoiceStatus;
  };
  clear_all_monitor_events: {
    args: {};
    result: number;
  };
  clear_messages: {
    args: { sessionId: string; };
    result: null;
  };
  clear_offline_queue: { args: Record<string, unknown>; result: unknown };
  compact_session: {
    args: { sessionId: string; keepLast?: number | null; };
    result: number;
  };
  create_session: {
    args: { title: string; workingDir?: string | null; };
    result: Session;
  };
  delete_memory_entry: { args: Record<string, unknown>; result: unknown };
  delete_project: {
    args: { id: string; };
    result: null;
  };
  delete_session: {
    args: { id: string; };
    result: null;
  };
  detect_issue: { args: Record<string, unknown>; result: unknown };
  download_update: {
    args: { downloadUrl: string; expectedSha256: string; };
    result: string;
  };
  extract_context_before_compacting: { args: Record<string, unknown>; result: unknown };
  extract_message_keywords: { args: Record<string, unknown>; result: unknown };
  fire_hook: { args: Record<string, unknown>; result: unknown };
  flush_offline_queue: { args: Record<string, unknown>; result: unknown };
  format_tool_hints: { args: Record<string, unknown>; result: unknown };
  get_active_session: {
    args: {};
    result: Session | null;
  };
  get_agent_mode: { args: Record<string, unknown>; result: unknown };
  get_agent_status: { args: Record<string, unknown>; result: unknown };
  get_all_settings: {
    args: {};
    result: string[][];
  };
  get_audit_log: {
    args: { limit?: number | null; };
    result: AuditEntry[];
  };
  get_audit_stats: {
    args: {};
    result: AuditStats;
  };
  get_autoload_memory: { args: Record<string, unknown>; result: unknown };
  get_available_models: { args: Record<string, unknown>; result: unknown };
  get_blocked_patterns: {
    args: {};
    result: string[];
  };
  get_bridge_status: { args: Record<string, unknown>; result: unknown };
  get_current_model: { args: Record<string, unknown>; result: unknown };
  get_current_version: {
    args: {};
    result: string;
  };
  get_db_stats: {
    args: {};
    result: DbStats;
  };
  get_error_stats: {
    args: { limit?: number | null; };
    result: unknown;
  };
  get_full_context: { args: Record<string, unknown>; result: unknown };
  get_hook_executions: { args: Record<string, unknown>; result: unknown };
  get_kb_session_status: { args: Record<string, unknown>; result: unknown };
  get_knowledge: { args: Record<string, unknown>; result: unknown };
  get_knowledge_categories: { args: Record<string, unknown>; result: unknown };
  get_monitor_stats: {
    args: {};
    result: unknown;
  };
  get_permissions: {
    args: {};
    result: Permission[];
  };
  get_project_context: { args: Record<string, unknown>; result: unknown };
  get_recent_knowledge: { args: Record<string, unknown>; result: unknown };
  get_session: {
    args: { id: string; };
    result: Session | null;
  };
  get_session_hints: { args: Record<string, unknown>; result: unknown };
  get_setting: {
    args: { key: string; };
    result: string | null;
  };
  get_slash_commands: {
    args: {};
    result: SlashCommand[];
  };
  get_sticky_context: { args: Record<string, unknown>; result: unknown };
  get_sticky_memory_entries: { args: Record<string, unknown>; result: unknown };
  get_tool_hints: { args: Record<string, unknown>; result: unknown };
  get_tts_voices: {
    args: {};
    result: TtsVoice[];
  };
  init_database: {
    args: {};
    result: DbStats;
  };
  init_sticky_context: { args: Record<string, unknown>; result: unknown };
  invalidate_kb_cache: { args: Record<string, unknown>; result: unknown };
  list_hooks: { args: Record<string, unknown>; result: unknown };
  list_mcp_servers: { args: Record<string, unknown>; result: unknown };
  list_memory_entries: { args: Record<string, unknown>; result: unknown };
  list_projects: {
    args: {};
    result: Project[];
  };
  list_queued_messages: { args: Record<string, unknown>; result: unknown };
  list_sessions: {
    args: { limit?: number | null; workingDir?: string | null; };
    result: Session[];
  };
  list_sticky_context: { args: Record<string, unknown>; result: unknown };
  load_memory: { args: Record<string, unknown>; result: unknown };
  load_messages: {
    args: { sessionId: string; };
    result: ChatMessage[];
  };
  load_monitor_events: {
    args: { limit?: number | null; };
    result: MonitorEvent[];
  };
  load_monitor_events_by_type: {
    args: { eventType: string; limit?: number | null; };
    result: MonitorEvent[];
  };
  local_query: { args: Record<string, unknown>; result: unknown };
  log_context_failure: { args: Record<string, unknown>; result: unknown };
  presentation_clear: {
    args: {};
    result: null;
  };
  presentation_close: {
    args: {};
    result: null;
  };
  presentation_open: {
    args: {};
    result: null;
  };
  presentation_send_slide: {
    args: { slide: Slide; };
    result: null;
  };
  queue_count: { args: Record<string, unknown>; result: unknown };
  queue_message: { args: Record<string, unknown>; result: unknown };
  remove_mcp_server: { args: Record<string, unknown>; result: unknown };
  remove_permission: {
    args: { id: string; };
    result: null;
  };
  remove_sticky_context: { args: Record<string, unknown>; result: unknown };
  reset_kb_session: { args: Record<string, unknown>; result: unknown };
  resume_session: {
    args: { id: string; };
    result: Session;
  };
  save_knowledge: { args: Record<string, unknown>; result: unknown };
  save_memory_entry: { args: Record<string, unknown>; result: unknown };
  save_message: {
    args: { message: ChatMessage; };
    result: null;
  };
  save_monitor_event: {
    args: { event: MonitorEvent; };
    result: null;
  };
  save_pattern: { args: Record<string, unknown>; result: unknown };
  save_project: {
    args: { project: Project; };
    result: null;
  };
  search_knowledge: { args: Record<string, unknown>; result: unknown };
  send_message: { args: Record<string, unknown>; result: unknown };
  set_agent_mode: { args: Record<string, unknown>; result: unknown };
  set_claude_session_id: {
    args: { sessionId: string; claudeSessionId: string; };
    result: null;
  };
  set_error_kb_pattern: {
    args: { errorHash: string; kbPatternId: number; };
    result: null;
  };
  set_hook_enabled: { args: Record<string, unknown>; result: unknown };
  set_model: { args: Record<string, unknown>; result: unknown };
  set_ollama_config: { args: Record<string, unknown>; result: unknown };
  set_setting: {
    args: { key: string; value: string; };
    result: null;
  };
  set_sticky_context: { args: Record<string, unknown>; result: unknown };
  stop_all_agents: { args: Record<string, unknown>; result: unknown };
  stop_bridge_daemon: { args: Record<string, unknown>; result: unknown };
  switch_project: {
    args: { projectId: string; };
    result: Project;
  };
  test_knowledge_connection: { args: Record<string, unknown>; result: unknown };
  text_to_speech: {
    args: { text: string; voice?: string | null; };
    result: string;
  };
  track_error: {
    args: { errorHash: string; errorMessage: string; tool: string; };
    result: unknown;
  };
  transcribe_audio: {
    args: { audioBase64: string; format: string; };
    result: string;
  };
  update_session: {
    args: { session: Session; };
    result: null;
  };
  update_session_stats: {
    args: { sessionId: string; tokenInput: number; tokenOutput: number; costUsd: number; messageCount: number; };
    result: null;
  };
}
