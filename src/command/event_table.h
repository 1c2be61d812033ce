#pragma once
// The event table: every event the pages hear, by exact name, with the type of its payload and
// where it comes from. The backend sends events only through it (command/emit.h), so a name that
// is not listed here does not compile; the UI's TypeScript event map
// (ui/src/lib/generated/events.ts) is written from it, as the command map is written from the
// command table. It holds JSON values, so it is for sources that work with JSON.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "command/command.h"
#include "command/record.h"

namespace tandrel {

// An event's name as a template argument: emit<"queue-flushed">(…).
template <std::size_t N>
struct EventKey {
  char text[N]{};
  consteval EventKey(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

enum class EventOrigin {
  App,     // the backend's own (emit)
  Daemon,  // the bridge daemon's, its payload passed on as it came (pass_on)
  Page,    // sent from one page to the others through the shell, never by the backend
};

// The payload of an event that carries none (null).
struct NoPayload {};

template <EventKey Key, class Payload, EventOrigin Origin = EventOrigin::App>
struct Event {
  static constexpr std::string_view name = Key.view();
  using payload = Payload;
  static constexpr EventOrigin origin = Origin;
};

// The descriptions below name record() and field() in full, rather than have them looked up
// through the JSON type inside some members.

// --- Payloads the bridge daemon sends. The backend does not read them; the page gets them as
// they came, so any member may be missing.

struct ClaudeTextPayload {
  Omittable<std::string> text;
};
constexpr auto describe(std::type_identity<ClaudeTextPayload>) {
  return tandrel::record<ClaudeTextPayload>("ClaudeTextPayload", tandrel::field("text", &ClaudeTextPayload::text));
}

struct ClaudeTokens {
  Omittable<std::optional<std::int64_t>> input;
  Omittable<std::optional<std::int64_t>> output;
};
constexpr auto describe(std::type_identity<ClaudeTokens>) {
  return tandrel::record<ClaudeTokens>("ClaudeTokens", tandrel::field("input", &ClaudeTokens::input),
                                       tandrel::field("output", &ClaudeTokens::output));
}

struct ClaudeResultPayload {
  Omittable<std::optional<std::string>> session_id;
  Omittable<std::optional<double>> cost;
  Omittable<std::optional<ClaudeTokens>> tokens;
  Omittable<std::optional<std::string>> model;
  Omittable<std::optional<std::string>> text;
};
constexpr auto describe(std::type_identity<ClaudeResultPayload>) {
  return tandrel::record<ClaudeResultPayload>("ClaudeResultPayload",
                                              tandrel::field("session_id", &ClaudeResultPayload::session_id),
                                              tandrel::field("cost", &ClaudeResultPayload::cost),
                                              tandrel::field("tokens", &ClaudeResultPayload::tokens),
                                              tandrel::field("model", &ClaudeResultPayload::model),
                                              tandrel::field("text", &ClaudeResultPayload::text));
}

struct ToolStartPayload {
  Omittable<std::string> id;
  Omittable<std::string> tool;
  Omittable<Json> input;
};
constexpr auto describe(std::type_identity<ToolStartPayload>) {
  return tandrel::record<ToolStartPayload>("ToolStartPayload", tandrel::field("id", &ToolStartPayload::id),
                                           tandrel::field("tool", &ToolStartPayload::tool),
                                           tandrel::field("input", &ToolStartPayload::input));
}

struct ToolEndPayload {
  Omittable<std::string> id;
  Omittable<std::string> tool;
  Omittable<bool> success;
  Omittable<Json> output;
};
constexpr auto describe(std::type_identity<ToolEndPayload>) {
  return tandrel::record<ToolEndPayload>("ToolEndPayload", tandrel::field("id", &ToolEndPayload::id),
                                         tandrel::field("tool", &ToolEndPayload::tool),
                                         tandrel::field("success", &ToolEndPayload::success),
                                         tandrel::field("output", &ToolEndPayload::output));
}

struct AgentStartedPayload {
  Omittable<std::string> id;
  Omittable<std::string> type;
  Omittable<std::string> task;
  Omittable<std::string> model;
};
constexpr auto describe(std::type_identity<AgentStartedPayload>) {
  return tandrel::record<AgentStartedPayload>("AgentStartedPayload", tandrel::field("id", &AgentStartedPayload::id),
                                              tandrel::field("type", &AgentStartedPayload::type),
                                              tandrel::field("task", &AgentStartedPayload::task),
                                              tandrel::field("model", &AgentStartedPayload::model));
}

struct AgentStoppedPayload {
  Omittable<std::string> id;
};
constexpr auto describe(std::type_identity<AgentStoppedPayload>) {
  return tandrel::record<AgentStoppedPayload>("AgentStoppedPayload", tandrel::field("id", &AgentStoppedPayload::id));
}

struct SubagentStartedPayload {
  Omittable<std::string> id;
  Omittable<std::string> type;
  Omittable<std::string> task;
  Omittable<std::string> model;
  Omittable<std::string> parentAgentId;
  Omittable<std::int64_t> depth;
};
constexpr auto describe(std::type_identity<SubagentStartedPayload>) {
  return tandrel::record<SubagentStartedPayload>(
      "SubagentStartedPayload", tandrel::field("id", &SubagentStartedPayload::id),
      tandrel::field("type", &SubagentStartedPayload::type), tandrel::field("task", &SubagentStartedPayload::task),
      tandrel::field("model", &SubagentStartedPayload::model),
      tandrel::field("parentAgentId", &SubagentStartedPayload::parentAgentId),
      tandrel::field("depth", &SubagentStartedPayload::depth));
}

struct SubagentStoppedPayload {
  Omittable<std::string> id;
  Omittable<bool> success;
};
constexpr auto describe(std::type_identity<SubagentStoppedPayload>) {
  return tandrel::record<SubagentStoppedPayload>("SubagentStoppedPayload",
                                                 tandrel::field("id", &SubagentStoppedPayload::id),
                                                 tandrel::field("success", &SubagentStoppedPayload::success));
}

struct ModeChangedPayload {
  Omittable<std::string> mode;
};
constexpr auto describe(std::type_identity<ModeChangedPayload>) {
  return tandrel::record<ModeChangedPayload>("ModeChangedPayload", tandrel::field("mode", &ModeChangedPayload::mode));
}

struct MonitorPayload {
  Omittable<std::string> type;
  Omittable<std::string> summary;
  Omittable<std::optional<std::map<std::string, Json>>> details;
  Omittable<std::string> agentId;
  Omittable<double> durationMs;
  Omittable<std::string> error;
};
constexpr auto describe(std::type_identity<MonitorPayload>) {
  return tandrel::record<MonitorPayload>("MonitorPayload", tandrel::field("type", &MonitorPayload::type),
                                         tandrel::field("summary", &MonitorPayload::summary),
                                         tandrel::field("details", &MonitorPayload::details),
                                         tandrel::field("agentId", &MonitorPayload::agentId),
                                         tandrel::field("durationMs", &MonitorPayload::durationMs),
                                         tandrel::field("error", &MonitorPayload::error));
}

// --- The backend's own payloads. A subsystem may send its own record instead, when it has the
// same members (names and value types) in the same order.

struct QueuedMessagePayload {
  std::string id;
  std::string message;
  std::optional<std::string> session_id;
  std::string created_at;
};
constexpr auto describe(std::type_identity<QueuedMessagePayload>) {
  return tandrel::record<QueuedMessagePayload>("QueuedMessage", tandrel::field("id", &QueuedMessagePayload::id),
                                               tandrel::field("message", &QueuedMessagePayload::message),
                                               tandrel::field("session_id", &QueuedMessagePayload::session_id),
                                               tandrel::field("created_at", &QueuedMessagePayload::created_at));
}

// A question has gone to the daemon: every event until its "answer-ended" belongs to the answer
// `answer_id` (the assistant message it becomes), in the session it was asked in.
struct AnswerStartedPayload {
  std::string answer_id;
  std::string question_id;
  std::optional<std::string> session_id;
};
constexpr auto describe(std::type_identity<AnswerStartedPayload>) {
  return tandrel::record<AnswerStartedPayload>("AnswerStartedPayload",
                                               tandrel::field("answer_id", &AnswerStartedPayload::answer_id),
                                               tandrel::field("question_id", &AnswerStartedPayload::question_id),
                                               tandrel::field("session_id", &AnswerStartedPayload::session_id));
}

// The answer is over and stored (when it has text and its session still exists). `reason`:
// "result", "no-result", "stopped", "lost" (the daemon went away: `notice` is the chat's notice,
// stored as the message `notice_id`) or "failed" (the question never left).
struct AnswerEndedPayload {
  std::string answer_id;
  std::string question_id;
  std::optional<std::string> session_id;
  std::string text;
  std::string reason;
  std::optional<std::string> notice_id;
  std::optional<std::string> notice;
};
constexpr auto describe(std::type_identity<AnswerEndedPayload>) {
  using P = AnswerEndedPayload;
  return tandrel::record<P>("AnswerEndedPayload", tandrel::field("answer_id", &P::answer_id),
                            tandrel::field("question_id", &P::question_id),
                            tandrel::field("session_id", &P::session_id), tandrel::field("text", &P::text),
                            tandrel::field("reason", &P::reason), tandrel::field("notice_id", &P::notice_id),
                            tandrel::field("notice", &P::notice));
}

struct PresentationSlidePayload {
  std::string type;
  std::string content;
  Omittable<std::string> language;
  Omittable<std::string> title;
};
constexpr auto describe(std::type_identity<PresentationSlidePayload>) {
  return tandrel::record<PresentationSlidePayload>("PresentationSlidePayload",
                                                   tandrel::field("type", &PresentationSlidePayload::type),
                                                   tandrel::field("content", &PresentationSlidePayload::content),
                                                   tandrel::field("language", &PresentationSlidePayload::language),
                                                   tandrel::field("title", &PresentationSlidePayload::title));
}

struct ClipboardChangedPayload {
  std::string content;
  std::string content_type;
  std::string suggestion;
};
constexpr auto describe(std::type_identity<ClipboardChangedPayload>) {
  return tandrel::record<ClipboardChangedPayload>("ClipboardChangedPayload",
                                                  tandrel::field("content", &ClipboardChangedPayload::content),
                                                  tandrel::field("content_type",
                                                                 &ClipboardChangedPayload::content_type),
                                                  tandrel::field("suggestion", &ClipboardChangedPayload::suggestion));
}

struct HookFiredPayload {
  std::string event;
  std::vector<std::string> hooks;
  std::string summary;
};
constexpr auto describe(std::type_identity<HookFiredPayload>) {
  return tandrel::record<HookFiredPayload>("HookFiredPayload", tandrel::field("event", &HookFiredPayload::event),
                                           tandrel::field("hooks", &HookFiredPayload::hooks),
                                           tandrel::field("summary", &HookFiredPayload::summary));
}

// The announcement of one hook event under its own name: the hooks that ran and the summary.
struct HookEventPayload {
  std::vector<std::string> hooks;
  std::string payload;
};
constexpr auto describe(std::type_identity<HookEventPayload>) {
  return tandrel::record<HookEventPayload>("HookEventPayload", tandrel::field("hooks", &HookEventPayload::hooks),
                                           tandrel::field("payload", &HookEventPayload::payload));
}

struct GuardCheckPayload {
  bool allowed = false;
  std::string command;
  bool needs_confirmation = false;
  std::string risk;
  std::int64_t timestamp = 0;  // Unix milliseconds
  std::string tool;
};
constexpr auto describe(std::type_identity<GuardCheckPayload>) {
  return tandrel::record<GuardCheckPayload>("GuardCheckPayload", tandrel::field("allowed", &GuardCheckPayload::allowed),
                                            tandrel::field("command", &GuardCheckPayload::command),
                                            tandrel::field("needs_confirmation",
                                                           &GuardCheckPayload::needs_confirmation),
                                            tandrel::field("risk", &GuardCheckPayload::risk),
                                            tandrel::field("timestamp", &GuardCheckPayload::timestamp),
                                            tandrel::field("tool", &GuardCheckPayload::tool));
}

// How far a download of the self-update is.
struct UpdateProgressPayload {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double percent = 0;
};
constexpr auto describe(std::type_identity<UpdateProgressPayload>) {
  return tandrel::record<UpdateProgressPayload>("UpdateProgressPayload",
                                                tandrel::field("downloaded", &UpdateProgressPayload::downloaded),
                                                tandrel::field("total", &UpdateProgressPayload::total),
                                                tandrel::field("percent", &UpdateProgressPayload::percent));
}

// --- What pages send each other.

struct SessionCreatedPayload {
  std::string id;
};
constexpr auto describe(std::type_identity<SessionCreatedPayload>) {
  return tandrel::record<SessionCreatedPayload>("SessionCreatedPayload",
                                                tandrel::field("id", &SessionCreatedPayload::id));
}

struct NavigateTabPayload {
  std::string panel;
  std::string tab;
};
constexpr auto describe(std::type_identity<NavigateTabPayload>) {
  return tandrel::record<NavigateTabPayload>("NavigateTabPayload", tandrel::field("panel", &NavigateTabPayload::panel),
                                             tandrel::field("tab", &NavigateTabPayload::tab));
}

struct ScreenshotToChatPayload {
  std::string image;
};
constexpr auto describe(std::type_identity<ScreenshotToChatPayload>) {
  return tandrel::record<ScreenshotToChatPayload>("ScreenshotToChatPayload",
                                                  tandrel::field("image", &ScreenshotToChatPayload::image));
}

// One entry per event. A free-form payload (Json) is one its sender builds as JSON itself.
// clang-format off
using EventTable = std::tuple<
    // The bridge: its link and the daemon's events, in the order the UI's wiring subscribes.
    Event<"bridge-ready", NoPayload>,
    Event<"session-created", SessionCreatedPayload, EventOrigin::Page>,
    Event<"agent-started", AgentStartedPayload, EventOrigin::Daemon>,
    Event<"agent-stopped", AgentStoppedPayload, EventOrigin::Daemon>,
    Event<"all-stopped", NoPayload>,
    Event<"subagent-started", SubagentStartedPayload, EventOrigin::Daemon>,
    Event<"subagent-stopped", SubagentStoppedPayload, EventOrigin::Daemon>,
    Event<"tool-start", ToolStartPayload, EventOrigin::Daemon>,
    Event<"tool-end", ToolEndPayload, EventOrigin::Daemon>,
    Event<"claude-text", ClaudeTextPayload, EventOrigin::Daemon>,
    Event<"claude-result", ClaudeResultPayload, EventOrigin::Daemon>,
    Event<"agents-stopped", NoPayload>,
    Event<"mode-changed", ModeChangedPayload, EventOrigin::Daemon>,
    Event<"monitor", MonitorPayload, EventOrigin::Daemon>,
    Event<"session-reset", Json, EventOrigin::Daemon>,
    Event<"bridge-disconnected", NoPayload>,
    // The offline queue, and the chat's questions: the one answered and those that wait.
    Event<"message-queued", QueuedMessagePayload>,
    Event<"queue-flushed", std::uint32_t>,
    Event<"answer-started", AnswerStartedPayload>,
    Event<"answer-ended", AnswerEndedPayload>,
    Event<"waiting-changed", std::vector<QueuedMessagePayload>>,
    // Windows and the desktop.
    Event<"focus-chat-input", NoPayload>,
    Event<"clipboard-changed", ClipboardChangedPayload>,
    Event<"chat-detached", NoPayload>,
    Event<"chat-reattached", NoPayload>,
    Event<"navigate-tab", NavigateTabPayload, EventOrigin::Page>,
    Event<"screenshot-to-chat", ScreenshotToChatPayload, EventOrigin::Page>,
    Event<"presentation-slide", PresentationSlidePayload>,
    Event<"presentation-clear", NoPayload>,
    // Hooks and guard rails.
    Event<"hook-fired", HookFiredPayload>,
    Event<"hook-session-start", HookEventPayload>,
    Event<"hook-pre-tool-use", HookEventPayload>,
    Event<"hook-post-tool-use", HookEventPayload>,
    Event<"hook-before-compacting", HookEventPayload>,
    Event<"hook-after-compacting", HookEventPayload>,
    Event<"guard-check", GuardCheckPayload>,
    // Self-update.
    Event<"update-progress", UpdateProgressPayload>,
    Event<"update-preparing", NoPayload>,
    Event<"bundle-progress", std::string>>;
// clang-format on

// The TypeScript module with the `Events` map of every event of the table.
std::string typescript_event_map();

// --- Looking a name up (compile time).

struct UnlistedEvent {};

namespace event_table_detail {

template <EventKey Key, class Table>
struct Find;
template <EventKey Key, class... E>
struct Find<Key, std::tuple<E...>> {
  static constexpr std::size_t index = [] {
    std::size_t i = 0, at = sizeof...(E);
    ((E::name == Key.view() && at == sizeof...(E) ? at = i : 0, ++i), ...);
    return at;
  }();
};

template <bool Listed, std::size_t I>
struct Pick {
  using type = std::tuple_element_t<I, EventTable>;
};
template <std::size_t I>
struct Pick<false, I> {
  using type = UnlistedEvent;
};

}  // namespace event_table_detail

// The table's entry for `Key`, or UnlistedEvent.
template <EventKey Key>
using listed_event_t = typename event_table_detail::Pick<(event_table_detail::Find<Key, EventTable>::index <
                                                          std::tuple_size_v<EventTable>),
                                                         event_table_detail::Find<Key, EventTable>::index>::type;

}  // namespace tandrel
