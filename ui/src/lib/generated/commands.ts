// Written by the build from the application's command table: do not edit.
// Per command its arguments (camelCase keys) and its result.

export interface ChatMessage {
  id: string;
  session_id: string;
  role: string;
  content: string;
  model: string | null;
  agent_id: string | null;
  timestamp: string;
}

export interface DesktopAction {
  id: string;
  name: string;
  icon: string;
  category: string;
  description: string;
}

export interface IdeStatus {
  connected: boolean;
  port: number;
  last_error: string | null;
}

export interface PlaywrightInfo {
  available: boolean;
  hint: string;
}

export interface ProgramResult {
  success: boolean;
  stdout: string;
  stderr: string;
  exit_code: number;
}

export interface SlashCommand {
  name: string;
  description: string;
  category: string;
  source: string;
}

export interface XvfbState {
  running: boolean;
  display_num: number;
  pid: number | null;
  resolution: string;
}

export interface Commands {
  add_audit_entry: { args: Record<string, unknown>; result: unknown };
  add_mcp_server: { args: Record<string, unknown>; result: unknown };
  add_permission: { args: Record<string, unknown>; result: unknown };
  auto_save_error_pattern: { args: Record<string, unknown>; result: unknown };
  capture_screenshot: {
    args: { region?: boolean | null; };
    result: string;
  };
  check_action: { args: Record<string, unknown>; result: unknown };
  clear_all_monitor_events: { args: Record<string, unknown>; result: unknown };
  clear_messages: { args: Record<string, unknown>; result: unknown };
  clear_offline_queue: { args: Record<string, unknown>; result: unknown };
  clipboard_watch_start: {
    args: {};
    result: null;
  };
  clipboard_watch_status: {
    args: {};
    result: boolean;
  };
  clipboard_watch_stop: {
    args: {};
    result: null;
  };
  compact_session: { args: Record<string, unknown>; result: unknown };
  create_session: { args: Record<string, unknown>; result: unknown };
  dbus_call: {
    args: { service: string; path: string; method: string; args?: string[] | null; session?: boolean | null; };
    result: ProgramResult;
  };
  dbus_list_actions: {
    args: {};
    result: DesktopAction[];
  };
  dbus_list_services: {
    args: { session?: boolean | null; };
    result: string[];
  };
  dbus_run_action: {
    args: { actionId: string; arg?: string | null; };
    result: ProgramResult;
  };
  delete_memory_entry: { args: Record<string, unknown>; result: unknown };
  delete_project: { args: Record<string, unknown>; result: unknown };
  delete_session: { args: Record<string, unknown>; result: unknown };
  detect_issue: { args: Record<string, unknown>; result: unknown };
  extract_context_before_compacting: { args: Record<string, unknown>; result: unknown };
  extract_message_keywords: { args: Record<string, unknown>; result: unknown };
  fire_hook: { args: Record<string, unknown>; result: unknown };
  flush_offline_queue: { args: Record<string, unknown>; result: unknown };
  format_tool_hints: { args: Record<string, unknown>; result: unknown };
  get_active_session: { args: Record<string, unknown>; result: unknown };
  get_agent_mode: { args: Record<string, unknown>; result: unknown };
  get_agent_status: { args: Record<string, unknown>; result: unknown };
  get_all_settings: { args: Record<string, unknown>; result: unknown };
  get_audit_log: { args: Record<string, unknown>; result: unknown };
  get_audit_stats: { args: Record<string, unknown>; result: unknown };
  get_autoload_memory: { args: Record<string, unknown>; result: unknown };
  get_available_models: { args: Record<string, unknown>; result: unknown };
  get_blocked_patterns: { args: Record<string, unknown>; result: unknown };
  get_bridge_status: { args: Record<string, unknown>; result: unknown };
  get_current_model: { args: Record<string, unknown>; result: unknown };
  get_current_version: {
    args: {};
    result: string;
  };
  get_db_stats: { args: Record<string, unknown>; result: unknown };
  get_error_stats: { args: Record<string, unknown>; result: unknown };
  get_full_context: { args: Record<string, unknown>; result: unknown };
  get_hook_executions: { args: Record<string, unknown>; result: unknown };
  get_kb_session_status: { args: Record<string, unknown>; result: unknown };
  get_knowledge: { args: Record<string, unknown>; result: unknown };
  get_knowledge_categories: { args: Record<string, unknown>; result: unknown };
  get_monitor_stats: { args: Record<string, unknown>; result: unknown };
  get_permissions: { args: Record<string, unknown>; result: unknown };
  get_project_context: { args: Record<string, unknown>; result: unknown };
  get_recent_knowledge: { args: Record<string, unknown>; result: unknown };
  get_session: { args: Record<string, unknown>; result: unknown };
  get_session_hints: { args: Record<string, unknown>; result: unknown };
  get_setting: { args: Record<string, unknown>; result: unknown };
  get_slash_commands: {
    args: {};
    result: SlashCommand[];
  };
  get_sticky_context: { args: Record<string, unknown>; result: unknown };
  get_sticky_memory_entries: { args: Record<string, unknown>; result: unknown };
  get_tool_hints: { args: Record<string, unknown>; result: unknown };
  ide_call: {
    args: { command: string; args: unknown; };
    result: unknown;
  };
  ide_connect: {
    args: { port?: number | null; };
    result: IdeStatus;
  };
  ide_disconnect: {
    args: {};
    result: null;
  };
  ide_status: {
    args: {};
    result: IdeStatus;
  };
  init_database: { args: Record<string, unknown>; result: unknown };
  init_sticky_context: { args: Record<string, unknown>; result: unknown };
  invalidate_kb_cache: { args: Record<string, unknown>; result: unknown };
  list_hooks: { args: Record<string, unknown>; result: unknown };
  list_mcp_servers: { args: Record<string, unknown>; result: unknown };
  list_memory_entries: { args: Record<string, unknown>; result: unknown };
  list_projects: { args: Record<string, unknown>; result: unknown };
  list_queued_messages: { args: Record<string, unknown>; result: unknown };
  list_sessions: { args: Record<string, unknown>; result: unknown };
  list_sticky_context: { args: Record<string, unknown>; result: unknown };
  load_memory: { args: Record<string, unknown>; result: unknown };
  load_messages: {
    args: { sessionId: string; };
    result: unknown;
  };
  load_monitor_events: { args: Record<string, unknown>; result: unknown };
  load_monitor_events_by_type: { args: Record<string, unknown>; result: unknown };
  local_query: { args: Record<string, unknown>; result: unknown };
  log_context_failure: { args: Record<string, unknown>; result: unknown };
  playwright_info: {
    args: {};
    result: PlaywrightInfo;
  };
  queue_count: { args: Record<string, unknown>; result: unknown };
  queue_message: { args: Record<string, unknown>; result: unknown };
  remove_mcp_server: { args: Record<string, unknown>; result: unknown };
  remove_permission: { args: Record<string, unknown>; result: unknown };
  remove_sticky_context: { args: Record<string, unknown>; result: unknown };
  reset_kb_session: { args: Record<string, unknown>; result: unknown };
  resume_session: { args: Record<string, unknown>; result: unknown };
  save_knowledge: { args: Record<string, unknown>; result: unknown };
  save_memory_entry: { args: Record<string, unknown>; result: unknown };
  save_message: {
    args: { message: ChatMessage; };
    result: null;
  };
  save_monitor_event: { args: Record<string, unknown>; result: unknown };
  save_pattern: { args: Record<string, unknown>; result: unknown };
  save_project: { args: Record<string, unknown>; result: unknown };
  search_knowledge: { args: Record<string, unknown>; result: unknown };
  send_message: { args: Record<string, unknown>; result: unknown };
  set_agent_mode: { args: Record<string, unknown>; result: unknown };
  set_claude_session_id: { args: Record<string, unknown>; result: unknown };
  set_error_kb_pattern: { args: Record<string, unknown>; result: unknown };
  set_hook_enabled: { args: Record<string, unknown>; result: unknown };
  set_model: { args: Record<string, unknown>; result: unknown };
  set_ollama_config: { args: Record<string, unknown>; result: unknown };
  set_setting: { args: Record<string, unknown>; result: unknown };
  set_sticky_context: { args: Record<string, unknown>; result: unknown };
  stop_all_agents: { args: Record<string, unknown>; result: unknown };
  stop_bridge_daemon: { args: Record<string, unknown>; result: unknown };
  switch_project: { args: Record<string, unknown>; result: unknown };
  test_knowledge_connection: { args: Record<string, unknown>; result: unknown };
  track_error: { args: Record<string, unknown>; result: unknown };
  update_session: { args: Record<string, unknown>; result: unknown };
  update_session_stats: { args: Record<string, unknown>; result: unknown };
  xvfb_screenshot: {
    args: { displayNum?: number | null; };
    result: string;
  };
  xvfb_start: {
    args: { displayNum?: number | null; resolution?: string | null; };
    result: XvfbState;
  };
  xvfb_status: {
    args: {};
    result: XvfbState;
  };
  xvfb_stop: {
    args: {};
    result: XvfbState;
  };
}
