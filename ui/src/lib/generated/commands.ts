// The commands the web UI calls: per command its camelCase arguments and its result.
// Hand-written for now; the build generates this file from the backend's command table, in the
// same shape.

export interface ChatMessage {
  id: string;
  session_id: string;
  role: string;
  content: string;
  model: string | null;
  agent_id: string | null;
  timestamp: string;
}

export interface Session {
  id: string;
  title: string;
  token_input: number;
  token_output: number;
  cost_usd: number;
  message_count: number;
  created_at: string;
  updated_at?: string;
  working_dir?: string | null;
  claude_session_id?: string | null;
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

export interface Slide {
  type: 'text' | 'mermaid' | 'code';
  content: string;
  language?: string;
  title?: string;
}

export interface KnownPattern {
  id: string;
  name: string;
  description: string | null;
  trigger: string | null;
  old_approach: string | null;
  new_approach: string | null;
  [key: string]: unknown;
}

export interface KnowledgeHint {
  title: string;
  [key: string]: unknown;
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

export interface ModelInfo {
  id: string;
  name: string;
  description: string;
}

export interface SlashCommand {
  name: string;
  description: string;
  category: string;
  source: string;
}

export interface NewKnowledge {
  category: string;
  title: string;
  content: string;
  tags: string | null;
  priority: number;
  source: string | null;
  status?: string;
  related_ids?: string | null;
}

export interface VoiceAvailability {
  whisper_available: boolean;
  piper_available: boolean;
  whisper_model: string;
  piper_model: string;
  openai_available: boolean;
}

export interface Permission {
  id: string;
  pattern: string;
  tool: string | null;
  path_pattern: string | null;
  permission_type: string;
  action: string;
  created_at: string;
  use_count: number;
  last_used: string | null;
}

type NoArgs = Record<string, never>;

export interface Commands {
  // Local database and sessions
  create_session: { args: { title: string; workingDir?: string | null }; result: Session };
  get_active_session: { args: NoArgs; result: Session | null };
  get_session: { args: { id: string }; result: Session | null };
  update_session: { args: { session: Session }; result: null };
  delete_session: { args: { id: string }; result: null };
  resume_session: { args: { id: string }; result: Session };
  list_sessions: { args: { limit: number; workingDir?: string }; result: Session[] };
  load_messages: { args: { sessionId: string }; result: ChatMessage[] };
  save_message: { args: { message: ChatMessage }; result: null };
  compact_session: { args: { sessionId: string; keepLast: number }; result: number };
  set_claude_session_id: { args: { sessionId: string; claudeSessionId: string }; result: null };
  update_session_stats: {
    args: { sessionId: string; tokenInput: number; tokenOutput: number; costUsd: number; messageCount: number };
    result: null;
  };
  save_monitor_event: { args: { event: MonitorEvent }; result: null };
  load_monitor_events: { args: { limit: number }; result: MonitorEvent[] };
  clear_all_monitor_events: { args: NoArgs; result: number };
  track_error: { args: { errorHash: string; errorMessage: string; tool: string }; result: [number, number | null] };
  set_error_kb_pattern: { args: { errorHash: string; kbPatternId: number }; result: null };
  get_all_settings: { args: NoArgs; result: Array<[string, string]> };

  // Claude bridge and chat
  send_message: { args: { message: string }; result: string };
  stop_all_agents: { args: NoArgs; result: null };
  get_available_models: { args: NoArgs; result: ModelInfo[] };
  get_current_model: { args: NoArgs; result: string };
  set_model: { args: { model: string }; result: string };
  get_agent_mode: { args: NoArgs; result: string };
  set_agent_mode: { args: { mode: string }; result: string };
  init_sticky_context: { args: NoArgs; result: StickyContextSummary };

  // Application core and self-update
  get_slash_commands: { args: NoArgs; result: SlashCommand[] };
  get_current_version: { args: NoArgs; result: string };

  // Memory system
  fire_hook: { args: { event: string; summary: string }; result: string[] };
  list_hooks: { args: NoArgs; result: unknown[] };
  get_hook_executions: { args: { limit: number }; result: unknown[] };
  set_hook_enabled: { args: { event: string; hookName: string; enabled: boolean }; result: unknown };
  get_session_hints: { args: { projectName: string | null }; result: string };
  get_tool_hints: { args: { tool: string; command?: string; context?: string }; result: KnowledgeHint[] };
  detect_issue: { args: { errorMessage: string; context: string }; result: KnownPattern | null };
  auto_save_error_pattern: {
    args: { errorHash: string; errorMessage: string; tool: string; occurrenceCount: number };
    result: number;
  };
  save_knowledge: { args: { entry: NewKnowledge }; result: number };
  extract_context_before_compacting: { args: { sessionId: string; messagesJson: string }; result: unknown };
  list_sticky_context: { args: NoArgs; result: Array<[string, string, number]> };
  get_full_context: { args: { sessionId: string | null }; result: string };
  set_sticky_context: { args: { key: string; value: string; priority: number }; result: unknown };
  remove_sticky_context: { args: { key: string }; result: unknown };

  // Guard rails
  get_permissions: { args: NoArgs; result: Permission[] };

  // Desktop integration
  chat_window_open: { args: NoArgs; result: null };
  chat_window_close: { args: NoArgs; result: null };
  presentation_open: { args: NoArgs; result: null };
  presentation_send_slide: { args: { slide: Slide }; result: null };
  presentation_clear: { args: NoArgs; result: null };
  check_voice_availability: { args: NoArgs; result: VoiceAvailability };
  transcribe_audio: { args: { audioBase64: string; format: string }; result: string };
}

export type CommandName = keyof Commands;
