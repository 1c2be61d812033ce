#pragma once
// The keys of the settings table, each once, with its default and what it means. Code names
// these constants, never the bare key; the page gets the same table as
// `ui/src/lib/generated/settings.ts` (written by the command-map writer). Stored files hold these
// spellings and their values: a key is never renamed, and its values keep their meaning.
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::setting {

struct Key {
  std::string_view name;
  // The value read while none is stored; none for a key that stays unset until written (its
  // reader may then fall back on the build's value, as the update server's do).
  std::optional<std::string_view> fallback;
  std::string_view meaning;
};

inline constexpr Key kActiveSessionId{
    "active_session_id", std::nullopt,
    "The session the chat shows at start-up and new messages belong to; empty: none."};
inline constexpr Key kAgentMode{"agent_mode", "solo",
                                "How the daemon's agents share a task: solo, handlanger, experten or auto."};
inline constexpr Key kClaudeModel{"claude_model", "opus", "The model the daemon asks: haiku, sonnet or opus."};
inline constexpr Key kCurrentProjectName{"current_project_name", std::nullopt,
                                         "The project whose knowledge hints go with each message."};
inline constexpr Key kUpdateHost{"update_host", std::nullopt,
                                 "The update server's host, optionally with \":port\"; unset: the build's server."};
inline constexpr Key kUpdateOwner{"update_owner", std::nullopt,
                                  "The package owner on the update server; unset: the build's owner."};
inline constexpr Key kUpdateToken{"update_token", std::nullopt,
                                  "Sent as Basic authentication to the update server only; unset: none is sent."};
inline constexpr Key kUpdateCaFile{"update_ca_file", std::nullopt,
                                   "A PEM file of extra CA certificates trusted beside the system's."};

// Every key, in the order the page's map lists them.
inline constexpr const Key* kAll[] = {&kActiveSessionId, &kAgentMode,   &kClaudeModel, &kCurrentProjectName,
                                      &kUpdateHost,      &kUpdateOwner, &kUpdateToken, &kUpdateCaFile};

// The page's map of the table (`ui/src/lib/generated/settings.ts`).
std::string typescript_settings_map();

}  // namespace tandrel::setting
