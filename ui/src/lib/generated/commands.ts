// Written by the build from the application's command table: do not edit.
// Per command its arguments (camelCase keys) and its result.

export interface AgentInfo {
  id: string;
  agent_type: string;
  status: string;
  task: string;
  tool_calls: number;
}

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

export interface BridgeStatus {
  connected: boolean;
  mode: string;
  daemon_pid: number | null;
  socket_path: string;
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

export interface DbStats {
  permissions: number;
  audit_entries: number;
  memory_entries: number;
  patterns: number;
  db_size_kb: number;
}

export interface Decision {
  topic: string;
  decision: string;
  reason: string | null;
}

export interface DesktopAction {
  id: string;
  name: string;
  icon: string;
  category: string;
  description: string;
}

export interface GuardCheckAnswer {
  allowed: boolean;
  matched_rule?: string;
  needs_confirmation?: boolean;
  reason?: string;
  risk: string;
  suggested_pattern?: string;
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

export interface IdeStatus {
  connected: boolean;
  port: number;
  last_error: string | null;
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

export interface ListedProject {
  id: string;
  name: string;
  working_dir: string;
  claude_md_path: string | null;
  description: string | null;
  last_used: string;
  created_at: string;
  session_count: number;
  stored_sessions: number;
}

export interface ListedSession {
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
  stored_messages: number;
}

export interface McpServerInfo {
  name: string;
  type: string;
  command: string;
  args: string[];
  env: Record<string, string>;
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

export interface MessagePage {
  messages: ChatMessage[];
  older: number;
}

export interface ModelInfo {
  id: string;
  name: string;
  description: string;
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

export interface PlaywrightInfo {
  available: boolean;
  hint: string;
}

export interface PresentationSlidePayload {
  type: string;
  content: string;
  language?: string;
  title?: string;
}

export interface ProgramResult {
  success: boolean;
  stdout: string;
  stderr: string;
  exit_code: number;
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

export interface QueuedMessage {
  id: string;
  message: string;
  session_id: string | null;
  created_at: string;
}

export interface RunningAnswer {
  session_id: string | null;
  text: string;
  question_id: string;
  answer_id: string;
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

export interface StickyContext {
  user_info: string | null;
  active_credentials: CredentialHint[];
  current_project: ProjectInfo | null;
  critical_rules: string[];
}

export interface StickyContextSummary {
  loaded: boolean;
  entries: number;
  estimated_tokens: number;
  has_user_info: boolean;
  has_project: boolean;
  credentials_count: number;
  rules_count: number;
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

export interface XvfbState {
  running: boolean;
  display_num: number;
  pid: number | null;
  resolution: string;
}

export interface Commands {
  add_audit_entry: {
    args: { category: string; action: string; itemId: string; itemName: string; oldValue?: unknown | null; newValue?: unknown | null; reason?: string | null; autoCorrected: boolean; };
    result: null;
  };
  add_mcp_server: {
    args: { name: string; command: string; args: string[]; env: Record<string, string>; };
    result: string;
  };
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
  auto_save_error_pattern: {
    args: { errorHash: string; errorMessage: string; tool: string; occurrenceCount: number; };
    result: number;
  };
  capture_screenshot: {
    args: { region?: boolean | null; };
    result: string;
  };
  chat_window_close: {
    args: {};
    result: null;
  };
  chat_window_is_open: {
    args: {};
    result: boolean;
  };
  chat_window_open: {
    args: {};
    result: null;
  };
  check_action: {
    args: { tool: string; command: string; path?: string | null; };
    result: GuardCheckAnswer;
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
  clear_offline_queue: {
    args: {};
    result: number;
  };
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
  compact_session: {
    args: { sessionId: string; keepLast?: number | null; };
    result: number;
  };
  create_session: {
    args: { title: string; workingDir?: string | null; };
    result: Session;
  };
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
  delete_memory_entry: {
    args: { id: string; };
    result: null;
  };
  delete_project: {
    args: { id: string; };
    result: null;
  };
  delete_session: {
    args: { id: string; };
    result: null;
  };
  detect_issue: {
    args: { errorMessage: string; context: string; };
    result: Pattern | null;
  };
  discard_waiting_messages: {
    args: { sessionId?: string | null; };
    result: number;
  };
  download_update: {
    args: { downloadUrl: string; expectedSha256: string; };
    result: string;
  };
  estimate_message_tokens: {
    args: { sessionId: string; before?: string | null; };
    result: number;
  };
  export_monitor_log: {
    args: { format: string; content: string; };
    result: string;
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
  flush_offline_queue: {
    args: {};
    result: number;
  };
  format_tool_hints: {
    args: { tool: string; command?: string | null; context?: string | null; };
    result: string;
  };
  get_active_session: {
    args: {};
    result: Session | null;
  };
  get_agent_mode: {
    args: {};
    result: string;
  };
  get_agent_status: {
    args: {};
    result: AgentInfo[];
  };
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
  get_autoload_memory: {
    args: {};
    result: MemoryEntry[];
  };
  get_available_models: {
    args: {};
    result: ModelInfo[];
  };
  get_blocked_patterns: {
    args: {};
    result: string[];
  };
  get_bridge_status: {
    args: {};
    result: BridgeStatus;
  };
  get_current_model: {
    args: {};
    result: string;
  };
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
    result: ([string, string, string, number, number | null])[];
  };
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
  get_monitor_stats: {
    args: {};
    result: ([string, number])[];
  };
  get_permissions: {
    args: {};
    result: Permission[];
  };
  get_project_context: {
    args: { sessionId: string; };
    result: ProjectContext;
  };
  get_recent_knowledge: {
    args: { limit?: number | null; category?: string | null; };
    result: KnowledgeEntry[];
  };
  get_running_answer: {
    args: {};
    result: RunningAnswer | null;
  };
  get_session: {
    args: { id: string; };
    result: Session | null;
  };
  get_session_hints: {
    args: { projectName?: string | null; };
    result: string;
  };
  get_setting: {
    args: { key: string; };
    result: string | null;
  };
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
  get_tts_voices: {
    args: {};
    result: TtsVoice[];
  };
  get_waiting_messages: {
    args: {};
    result: QueuedMessage[];
  };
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
  init_database: {
    args: {};
    result: DbStats;
  };
  init_sticky_context: {
    args: {};
    result: StickyContextSummary;
  };
  invalidate_kb_cache: {
    args: {};
    result: string;
  };
  list_hooks: {
    args: {};
    result: Hook[];
  };
  list_mcp_servers: {
    args: {};
    result: McpServerInfo[];
  };
  list_memory_entries: {
    args: {};
    result: MemoryEntry[];
  };
  list_projects: {
    args: {};
    result: ListedProject[];
  };
  list_queued_messages: {
    args: {};
    result: QueuedMessage[];
  };
  list_sessions: {
    args: { limit?: number | null; workingDir?: string | null; offset?: number | null; };
    result: ListedSession[];
  };
  list_sticky_context: {
    args: {};
    result: ([string, string, number])[];
  };
  load_memory: {
    args: {};
    result: MemoryStats;
  };
  load_message_page: {
    args: { sessionId: string; before?: string | null; limit: number; };
    result: MessagePage;
  };
  load_messages: {
    args: { sessionId: string; before?: string | null; };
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
  local_query: {
    args: { message: string; };
    result: string;
  };
  log_context_failure: {
    args: { sessionId: string; contextType: string; expected: string; actual: string; };
    result: null;
  };
  playwright_info: {
    args: {};
    result: PlaywrightInfo;
  };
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
    args: { slide: PresentationSlidePayload; };
    result: null;
  };
  queue_count: {
    args: {};
    result: number;
  };
  queue_message: {
    args: { message: string; };
    result: QueuedMessage;
  };
  remove_mcp_server: {
    args: { name: string; };
    result: string;
  };
  remove_permission: {
    args: { id: string; };
    result: null;
  };
  remove_sticky_context: {
    args: { key: string; };
    result: null;
  };
  reset_kb_session: {
    args: {};
    result: string;
  };
  resume_session: {
    args: { id: string; };
    result: Session;
  };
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
  save_monitor_event: {
    args: { event: MonitorEvent; };
    result: null;
  };
  save_pattern: {
    args: { pattern: Pattern; };
    result: null;
  };
  save_project: {
    args: { project: Project; };
    result: null;
  };
  search_knowledge: {
    args: { query: string; category?: string | null; limit?: number | null; };
    result: KnowledgeSearchResult[];
  };
  send_message: {
    args: { message: string; sessionId?: string | null; messageId?: string | null; };
    result: string;
  };
  set_agent_mode: {
    args: { mode: string; };
    result: string;
  };
  set_claude_session_id: {
    args: { sessionId: string; claudeSessionId: string; };
    result: null;
  };
  set_error_kb_pattern: {
    args: { errorHash: string; kbPatternId: number; };
    result: null;
  };
  set_hook_enabled: {
    args: { event: string; hookName: string; enabled: boolean; };
    result: boolean;
  };
  set_model: {
    args: { model: string; };
    result: string;
  };
  set_ollama_config: {
    args: { endpoint?: string | null; model?: string | null; };
    result: string;
  };
  set_setting: {
    args: { key: string; value: string; };
    result: null;
  };
  set_sticky_context: {
    args: { key: string; value: string; priority?: number | null; };
    result: null;
  };
  stop_all_agents: {
    args: {};
    result: null;
  };
  stop_bridge_daemon: {
    args: {};
    result: string;
  };
  switch_project: {
    args: { projectId: string; };
    result: ListedProject;
  };
  test_knowledge_connection: {
    args: {};
    result: string;
  };
  text_to_speech: {
    args: { text: string; voice?: string | null; };
    result: string;
  };
  track_error: {
    args: { errorHash: string; errorMessage: string; tool: string; };
    result: [number, number | null];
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
