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

export interface CompactingArchive {
  session_id: string;
  extracted_at: string;
  decisions: Decision[];
  open_questions: string[];
  key_insights: string[];
  mentioned_files: string[];
  mentioned_tools: string[];
}

export interface CredentialHint {
  name: string;
  host: string;
  db_or_path: string | null;
  inject_pattern: string | null;
}

export interface Decision {
  topic: string;
  decision: string;
  reason: string | null;
}

export interface Hook {
  name: string;
  event: string;
  enabled: boolean;
  description: string;
}

export interface HookExecution {
  timestamp: string;
  event: string;
  hook_name: string;
  duration_ms: number;
  success: boolean;
  summary: string;
}

export interface KnowledgeCategoryCount {
  name: string;
  count: number;
}

export interface KnowledgeEntry {
  id: number;
  category: string;
  title: string;
  content: string;
  tags: string | null;
  priority: number;
  status: string;
  related_ids: string | null;
  source: string | null;
  created_at: string;
  updated_at: string;
}

export interface KnowledgeSearchResult {
  entry: KnowledgeEntry;
  relevance: number;
}

export interface MemoryEntry {
  id: string;
  category: "Critical" | "Pattern" | "Preference" | "GuardRail" | "Hook" | "Skill";
  key: string;
  value: unknown;
  sticky: boolean;
  auto_load: boolean;
  last_used: string | null;
  use_count: number;
}

export interface MemoryStats {
  total: number;
  sticky: number;
  by_category: Record<string, number>;
}

export interface NewKnowledge {
  category: string;
  title: string;
  content: string;
  tags: string | null;
  priority: number | null;
  source: string | null;
}

export interface Pattern {
  id: string;
  name: string;
  description: string;
  trigger: string;
  old_approach: string;
  new_approach: string;
  reason: string;
  occurrence_count: number;
  auto_corrected: boolean;
  created_at: string;
  updated_at: string;
}

export interface ProjectContext {
  claude_md_summary: string | null;
  decisions: Decision[];
  open_todos: string[];
  key_insights: string[];
}

export interface ProjectInfo {
  id: string;
  name: string;
  current_phase: string | null;
  working_dir: string | null;
}

export interface SlashCommand {
  name: string;
  description: string;
  category: string;
  source: string;
}

export interface StickyContext {
  user_info: string | null;
  active_credentials: CredentialHint[];
  current_project: ProjectInfo | null;
  critical_rules: string[];
}

export interface Commands {
  add_audit_entry: { args: Record<string, unknown>; result: unknown };
  add_mcp_server: { args: Record<string, unknown>; result: unknown };
  add_permission: { args: Record<string, unknown>; result: unknown };
  auto_save_error_pattern: {
    args: { errorHash: string; errorMessage: string; tool: string; occurrenceCount: number; };
    result: number;
  };
  check_action: { args: Record<string, unknown>; result: unknown };
  clear_all_monitor_events: { args: Record<string, unknown>; result: unknown };
  clear_messages: { args: Record<string, unknown>; result: unknown };
  clear_offline_queue: { args: Record<string, unknown>; result: unknown };
  compact_session: { args: Record<string, unknown>; result: unknown };
  create_session: { args: Record<string, unknown>; result: unknown };
  delete_memory_entry: {
    args: { id: string; };
    result: null;
  };
  delete_project: { args: Record<string, unknown>; result: unknown };
  delete_session: { args: Record<string, unknown>; result: unknown };
  detect_issue: {
    args: { errorMessage: string; context: string; };
    result: Pattern | null;
  };
  extract_context_before_compacting: {
    args: { sessionId: string; messagesJson: string; };
    result: CompactingArchive;
  };
  extract_message_keywords: {
    args: { message: string; };
    result: string[];
  };
  fire_hook: {
    args: { event: string; summary: string; };
    result: string[];
  };
  flush_offline_queue: { args: Record<string, unknown>; result: unknown };
  format_tool_hints: {
    args: { tool: string; command?: string | null; context?: string | null; };
    result: string;
  };
  get_active_session: { args: Record<string, unknown>; result: unknown };
  get_agent_mode: { args: Record<string, unknown>; result: unknown };
  get_agent_status: { args: Record<string, unknown>; result: unknown };
  get_all_settings: { args: Record<string, unknown>; result: unknown };
  get_audit_log: { args: Record<string, unknown>; result: unknown };
  get_audit_stats: { args: Record<string, unknown>; result: unknown };
  get_autoload_memory: {
    args: {};
    result: MemoryEntry[];
  };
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
  get_full_context: {
    args: { sessionId?: string | null; };
    result: string;
  };
  get_hook_executions: {
    args: { limit?: number | null; };
    result: HookExecution[];
  };
  get_kb_session_status: {
    args: {};
    result: string;
  };
  get_knowledge: {
    args: { id: number; };
    result: KnowledgeEntry | null;
  };
  get_knowledge_categories: {
    args: {};
    result: KnowledgeCategoryCount[];
  };
  get_monitor_stats: { args: Record<string, unknown>; result: unknown };
  get_permissions: { args: Record<string, unknown>; result: unknown };
  get_project_context: {
    args: { sessionId: string; };
    result: ProjectContext;
  };
  get_recent_knowledge: {
    args: { limit?: number | null; category?: string | null; };
    result: KnowledgeEntry[];
  };
  get_session: { args: Record<string, unknown>; result: unknown };
  get_session_hints: {
    args: { projectName?: string | null; };
    result: string;
  };
  get_setting: { args: Record<string, unknown>; result: unknown };
  get_slash_commands: {
    args: {};
    result: SlashCommand[];
  };
  get_sticky_context: {
    args: {};
    result: StickyContext;
  };
  get_sticky_memory_entries: {
    args: {};
    result: MemoryEntry[];
  };
  get_tool_hints: {
    args: { tool: string; command?: string | null; context?: string | null; };
    result: KnowledgeEntry[];
  };
  init_database: { args: Record<string, unknown>; result: unknown };
  init_sticky_context: { args: Record<string, unknown>; result: unknown };
  invalidate_kb_cache: {
    args: {};
    result: string;
  };
  list_hooks: {
    args: {};
    result: Hook[];
  };
  list_mcp_servers: { args: Record<string, unknown>; result: unknown };
  list_memory_entries: {
    args: {};
    result: MemoryEntry[];
  };
  list_projects: { args: Record<string, unknown>; result: unknown };
  list_queued_messages: { args: Record<string, unknown>; result: unknown };
  list_sessions: { args: Record<string, unknown>; result: unknown };
  list_sticky_context: {
    args: {};
    result: unknown;
  };
  load_memory: {
    args: {};
    result: MemoryStats;
  };
  load_messages: {
    args: { sessionId: string; };
    result: unknown;
  };
  load_monitor_events: { args: Record<string, unknown>; result: unknown };
  load_monitor_events_by_type: { args: Record<string, unknown>; result: unknown };
  local_query: { args: Record<string, unknown>; result: unknown };
  log_context_failure: {
    args: { sessionId: string; contextType: string; expected: string; actual: string; };
    result: null;
  };
  queue_count: { args: Record<string, unknown>; result: unknown };
  queue_message: { args: Record<string, unknown>; result: unknown };
  remove_mcp_server: { args: Record<string, unknown>; result: unknown };
  remove_permission: { args: Record<string, unknown>; result: unknown };
  remove_sticky_context: {
    args: { key: string; };
    result: null;
  };
  reset_kb_session: {
    args: {};
    result: string;
  };
  resume_session: { args: Record<string, unknown>; result: unknown };
  save_knowledge: {
    args: { entry: NewKnowledge; };
    result: number;
  };
  save_memory_entry: {
    args: { entry: MemoryEntry; };
    result: null;
  };
  save_message: {
    args: { message: ChatMessage; };
    result: null;
  };
  save_monitor_event: { args: Record<string, unknown>; result: unknown };
  save_pattern: {
    args: { pattern: Pattern; };
    result: null;
  };
  save_project: { args: Record<string, unknown>; result: unknown };
  search_knowledge: {
    args: { query: string; category?: string | null; limit?: number | null; };
    result: KnowledgeSearchResult[];
  };
  send_message: { args: Record<string, unknown>; result: unknown };
  set_agent_mode: { args: Record<string, unknown>; result: unknown };
  set_claude_session_id: { args: Record<string, unknown>; result: unknown };
  set_error_kb_pattern: { args: Record<string, unknown>; result: unknown };
  set_hook_enabled: {
    args: { event: string; hookName: string; enabled: boolean; };
    result: boolean;
  };
  set_model: { args: Record<string, unknown>; result: unknown };
  set_ollama_config: { args: Record<string, unknown>; result: unknown };
  set_setting: { args: Record<string, unknown>; result: unknown };
  set_sticky_context: {
    args: { key: string; value: string; priority?: number | null; };
    result: null;
  };
  stop_all_agents: { args: Record<string, unknown>; result: unknown };
  stop_bridge_daemon: { args: Record<string, unknown>; result: unknown };
  switch_project: { args: Record<string, unknown>; result: unknown };
  test_knowledge_connection: {
    args: {};
    result: string;
  };
  track_error: { args: Record<string, unknown>; result: unknown };
  update_session: { args: Record<string, unknown>; result: unknown };
  update_session_stats: { args: Record<string, unknown>; result: unknown };
}
