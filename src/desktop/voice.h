#pragma once
// Speech in and out through outside programs: ffmpeg and whisper-cli for dictation, piper for
// spoken answers. The programs and their model files are not part of the application.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "command/record.h"

namespace tandrel {

struct VoiceStatus {
  bool whisper_available = false;
  bool piper_available = false;
  std::string whisper_model;
  std::string piper_model;
  bool openai_available = false;
};

constexpr auto describe(std::type_identity<VoiceStatus>) {
  return record<VoiceStatus>("VoiceStatus", field("whisper_available", &VoiceStatus::whisper_available),
                             field("piper_available", &VoiceStatus::piper_available),
                             field("whisper_model", &VoiceStatus::whisper_model),
                             field("piper_model", &VoiceStatus::piper_model),
                             field("openai_available", &VoiceStatus::openai_available));
}

struct TtsVoice {
  bool available = false;
  bool is_default = false;
  std::string description;
  std::string id;
  std::string name;
};

constexpr auto describe(std::type_identity<TtsVoice>) {
  return record<TtsVoice>("TtsVoice", field("available", &TtsVoice::available), field("default", &TtsVoice::is_default),
                          field("description", &TtsVoice::description), field("id", &TtsVoice::id),
                          field("name", &TtsVoice::name));
}

// The model paths by the search rule (variable, beside the executable, under HOME, "models/").
std::string resolve_whisper_model();
std::string resolve_piper_model(const std::optional<std::string>& voice);

// The WAV sample rate of a piper voice: "audio" → "sample_rate" of "<model>.json", else 22050.
unsigned piper_sample_rate(const std::string& model_path);

}  // namespace tandrel
