// The shared stores of the web UI and the functions around them.
export {
  messages,
  isProcessing,
  processingPhase,
  currentTool,
  currentInput,
  messageQueue,
  streamingMessageId,
  answerElsewhere,
  tokenEstimate,
  messageTotal,
  olderMessages,
  CHARS_PER_TOKEN,
  STREAM_DRAW_GAP_MS,
  addMessage,
  setMessagesFromDb,
  toDbMessage,
  fromDbMessage,
  resetChatState,
  type UiMessage,
  type OlderMessages,
  type Role,
  type ProcessingPhase,
  type CurrentTool
} from './chat';
export {
  agents,
  selectedAgentId,
  recentToolCalls,
  agentCount,
  agentTree,
  agentLookup,
  mapAgentType,
  buildAgentTree,
  type AgentRecord,
  type AgentLookup,
  type AgentType,
  type AgentStatus,
  type AgentNode,
  type AgentCount,
  type ToolCallRecord
} from './agents';
export {
  currentSessionId,
  sessionStats,
  contextUsage,
  contextPercent,
  stickyContextInfo,
  chatDetached,
  storedMessage,
  type AgentMode,
  type SessionStats,
  type ContextUsage,
  type StickyContextInfo
} from './session';
export {
  agentMode,
  currentModel,
  modelKnown,
  setting,
  settingKnown,
  loadSetting,
  saveSetting,
  type SettingKey,
  type Settings
} from './settings';
export { activeKnowledgeHints, type KnowledgeHint } from './knowledge';
export {
  monitorEvents,
  monitorFilter,
  monitorAutoScroll,
  selectedMonitorEventId,
  filteredMonitorEvents,
  monitorStats,
  monitorEventIcons,
  clearMonitorEvents,
  recordMonitorEvent,
  MAX_MONITOR_EVENTS,
  type UiMonitorEvent,
  type MonitorEventType,
  type MonitorStats
} from './monitor';
export { loadOlderMessages, PAGE_SIZE } from './history';
export { initEventListeners, stopEventListeners, takeUpRunningAnswer } from './wiring';
export {
  sendInput,
  dispatchMessage,
  storeMessage,
  stopAgents,
  discardQueue,
  startChatWatchers,
  editAndResend,
  regenerateAnswer,
  compactConversation,
  chooseSession,
  reloadConversation,
  startNewSession,
  errorText,
  KEEP_LAST
} from './actions';
