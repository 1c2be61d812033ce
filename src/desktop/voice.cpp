/*
 * Turns recorded speech into text and text into WAV audio by running outside programs, and reports
 * which of them can be used. Dictation goes from base64 to a temporary file, through ffmpeg unless
 * it is already "wav", then to whisper-cli, whose printed lines become one string. Speech goes
 * from text over piper's stdin to raw samples, which get a WAV header here. The commands and the
 * status report find models through the same search in find_model, so they look at the same paths.
 * Time limits are copied out of their lock before a program starts, so a slow run does not hold
 * it.
 */
#include "desktop/voice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command/define.h"
#include "command/record_json.h"
#include "desktop/states.h"
#include "util/base64.h"
#include "util/child.h"
#include "util/file.h"
#include "util/lines.h"
#include "util/log.h"
#include "util/paths.h"
#include "util/text.h"

namespace tandrel {
namespace {
namespace fs = std::filesystem;

struct VoiceRow {
  const char* id;
  const char* name;
  const char* description;
  const char* file;
};
// The first row is the fallback in resolve_piper_model, and get_tts_voices marks "kerstin" as the
// default by id, so the two must stay the same voice.
constexpr std::array<VoiceRow, 5> kVoices{{
    {"kerstin", "Kerstin (Deutsch)", "Weiblich, lokal, Standard", "de_DE-kerstin-low.onnx"},
    {"thorsten-high", "Thorsten HQ (Deutsch)", "Männlich, hohe Qualität, lokal", "de_DE-thorsten-high.onnx"},
    {"thorsten", "Thorsten (Deutsch)", "Männlich, mittlere Qualität, lokal", "de_DE-thorsten-medium.onnx"},
    {"eva", "Eva (Deutsch)", "Weiblich, lokal", "de_DE-eva_k-x_low.onnx"},
    {"ramona", "Ramona (Deutsch)", "Weiblich, lokal", "de_DE-ramona-low.onnx"},
}};

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// True for whatever stat can reach, a directory included; a failed stat of any kind reads as
// absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The variable wins without a look at the disk, so the result may name a file that does not exist;
// callers that need the file test it with exists.
std::string find_model(const char* variable, const std::string& file) {
  if (auto v = env_text(variable)) return *v;
  std::vector<std::string> candidates;
  std::error_code ec;
  // If the link cannot be read, only the two places beside the executable drop out and the search
  // goes on. For /opt/app/bin/x they are /opt/app/bin/../models and /opt/app/bin/models, in that
  // order.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    candidates.push_back((exe.parent_path() / ("../models/" + file)).string());
    candidates.push_back((exe.parent_path() / ("models/" + file)).string());
  }
  if (auto home = env_text("HOME")) {
    candidates.push_back((fs::path(*home) / (".local/share/tandrel/models/" + file)).string());
    candidates.push_back((fs::path(*home) / (".tandrel/models/" + file)).string());
  }
  candidates.push_back("models/" + file);
  for (auto& c : candidates)
    if (exists(c)) return text::to_utf8_lossy(c);
  // Nothing was found: the relative path is still returned, so that an error message has a path to
  // show.
  return "models/" + file;
}

std::string program(const char* variable, const char* fallback) { return env_text(variable).value_or(fallback); }

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed at once, because stdout is buffered when it is not a terminal and the line would
  // otherwise show up late.
  std::fflush(stdout);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives code points:
// "Männ" has 5 bytes and counts 4.
std::size_t char_count(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

RunOptions bounded(std::chrono::milliseconds limit) {
  RunOptions o;
  o.time_limit = limit;
  return o;
}

// A run whose failure to start or to end in time counts as a failed run.
Finished run_quietly(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  Finished failed;
  // Looks like a program that ran and exited with 127, the shell's code for a command not found,
  // so callers need only ask success(). Exceptions other than the two caught below still reach the
  // caller.
  failed.exited = true;
  failed.code = 127;
  try {
    return run_and_wait(argv, bounded(limit));
  } catch (const StartError&) {
    return failed;
  } catch (const TimedOut&) {
    return failed;
  }
}

// Writes the low byte first, whatever the machine's byte order: 22050 is 0x5622 and becomes 22 56
// 00 00 with four bytes. At most 4 bytes may be asked for, since a shift by 32 or more is
// undefined for this type.
void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string transcribe_audio(Shared<ProgramLimits>& limits_state, std::string audio_base64, std::string format) {
  // The format becomes the extension of a file name below, so only 1 to 16 ASCII letters and
  // digits pass; "webm" does, "../x" does not.
  if (format.empty() || format.size() > 16 ||
      format.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") != std::string::npos)
    throw CommandError("Ungültiges Audio-Format: " + format);
  std::string bytes;
  try {
    bytes = decode_base64_strict(audio_base64);
  } catch (const std::runtime_error& e) {
    throw CommandError(std::string("Base64-Dekodierung fehlgeschlagen: ") + e.what());
  }
  const ProgramLimits limits = *limits_state.lock();
  // The two files live in a folder of this call's own, so calls at the same time keep apart.
  std::optional<fileio::PrivateDir> dir;
  try {
    dir.emplace(temp_dir(), "claude-voice-");
  } catch (const std::system_error& e) {
    throw CommandError("Temp-Datei schreiben fehlgeschlagen: " + os_error(e.code().value()));
  }
  fs::path input = dir->path() / ("claude-voice-input." + format);
  {
    std::ofstream f(input, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may fail to reach the disk only now; streams
    // need not set errno, hence EIO as the substitute.
    f.close();
    if (!f) throw CommandError("Temp-Datei schreiben fehlgeschlagen: " + os_error(errno ? errno : EIO));
  }
  fs::path whisper_input = input;
  // With "wav" the input already has the name the conversion would write to, so skipping the step
  // also keeps ffmpeg from reading and writing one file.
  if (format != "wav") {
    fs::path wav = dir->path() / "claude-voice-input.wav";
    if (run_quietly({"ffmpeg", "-y", "-i", input.string(), "-ar", "16000", "-ac", "1", "-f", "wav", wav.string()},
                    limits.conversion)
            .success()) {
      whisper_input = wav;
    } else {
      // Not fatal: whisper_input still names the original recording, and whisper-cli gets to try
      // it as it is.
      say("⚠️ ffmpeg Konvertierung fehlgeschlagen, versuche direkt...");
    }
  }
  Finished run;
  try {
    run = run_and_wait({program("WHISPER_CPP_PATH", "whisper-cli"), "--model", resolve_whisper_model(), "--language",
                        "de", "--no-timestamps", "--no-prints", "--threads", "4", whisper_input.string()},
                       bounded(limits.transcription));
  } catch (const StartError& e) {
    throw CommandError(std::string("whisper-cli ausführen fehlgeschlagen: ") + e.what());
  } catch (const TimedOut& e) {
    throw CommandError(std::string("whisper-cli Fehler: ") + e.what());
  }
  if (!run.success()) throw CommandError("whisper-cli Fehler: " + text::to_utf8_lossy(run.err));
  std::string transcript;
  const std::string out = text::to_utf8_lossy(run.out);
  // Puts the printed lines on one line, dropping blank ones: " Hallo", "" and "Welt " give "Hallo
  // Welt". Silence can thus give an empty transcript, which is not an error.
  for (const auto& line : text::split_lines(out)) {
    std::string t(text::trim_unicode(line));
    if (t.empty()) continue;
    if (!transcript.empty()) transcript += ' ';
    transcript += t;
  }
  transcript = std::string(text::trim_unicode(transcript));
  say("🎤 Transkription (lokal): \"" + transcript + "\"");
  return transcript;
}

std::string text_to_speech(Shared<ProgramLimits>& limits, std::string spoken, std::optional<std::string> voice) {
  std::string model = resolve_piper_model(voice);
  // Tested before piper starts, so a missing model is reported with its path rather than through
  // piper's own output.
  if (!exists(model)) throw CommandError("Piper-Modell nicht gefunden: " + model);
  RunOptions options = bounded(limits.lock()->speech);
  options.input = spoken;
  Finished run;
  try {
    run = run_and_wait({program("PIPER_TTS_PATH", "piper"), "--model", model, "--output-raw"}, options);
  } catch (const StartError& e) {
    throw CommandError(std::string("Piper starten fehlgeschlagen: ") + e.what());
  } catch (const TimedOut& e) {
    throw CommandError(std::string("Piper Fehler: ") + e.what());
  }
  // Asked before the output is looked at, since piper may have produced audio for the part of the
  // text it did receive.
  if (run.input_error) throw CommandError("Piper stdin schreiben fehlgeschlagen: " + os_error(run.input_error));
  if (run.out.empty()) throw CommandError("Piper hat kein Audio erzeugt: " + text::to_utf8_lossy(run.err));
  unsigned rate = piper_sample_rate(model);
  auto n = static_cast<std::uint32_t>(run.out.size());
  std::string wav;
  wav.reserve(44 + run.out.size());
  wav += "RIFF";
  // The RIFF size leaves out its own 8 bytes: 36 header bytes follow it, then the samples. 1000
  // sample bytes give 1036 here, 1000 in the data chunk and a file of 1044 bytes.
  put_le(wav, n + 36, 4);
  wav += "WAVEfmt ";
  put_le(wav, 16, 4);
  // PCM, one channel. The fields after it must agree with that and with 16-bit samples: 2 bytes a
  // frame, so a rate of 22050 gives 44100 bytes a second.
  put_le(wav, 1, 2);
  put_le(wav, 1, 2);
  put_le(wav, rate, 4);
  put_le(wav, rate * 2, 4);
  put_le(wav, 2, 2);
  put_le(wav, 16, 2);
  wav += "data";
  put_le(wav, n, 4);
  wav += run.out;
  say(fmt::format("🔊 TTS (Piper lokal): {} Zeichen → {} Bytes WAV", char_count(spoken), wav.size()));
  return base64(wav);
}

VoiceStatus check_voice_availability(Shared<ProgramLimits>& limits) {
  const auto probe = limits.lock()->probe;
  VoiceStatus s;
  // Whisper must answer --help with success, while piper below only has to start and end in time.
  // The two probes run one after the other, so their waiting times add up.
  Finished whisper = run_quietly({program("WHISPER_CPP_PATH", "whisper-cli"), "--help"}, probe);
  std::string whisper_model = resolve_whisper_model();
  bool whisper_model_found = exists(whisper_model);
  // piper counts as there when it could be started and waited for, whatever its exit status.
  bool piper_started = true;
  try {
    run_and_wait({program("PIPER_TTS_PATH", "piper"), "--help"}, bounded(probe));
  } catch (const StartError&) {
    log::ignored("piper that cannot be started is not available");
    piper_started = false;
  } catch (const TimedOut&) {
    log::ignored("piper that does not answer --help in time is not available");
    piper_started = false;
  }
  std::string piper_model = resolve_piper_model(std::nullopt);
  bool piper_model_found = exists(piper_model);
  auto key = env_text("OPENAI_API_KEY");
  s.whisper_available = whisper.success() && whisper_model_found;
  s.piper_available = piper_model_found && piper_started;
  s.whisper_model = whisper_model_found ? whisper_model : "Nicht gefunden";
  s.piper_model = piper_model_found ? piper_model : "Nicht gefunden";
  // A variable that is set but empty does not count as a key; the key itself is not tried out.
  s.openai_available = key && !key->empty();
  say(fmt::format("🎤 Voice-Status: Whisper={}, Piper={}, OpenAI={}", s.whisper_available, s.piper_available,
                  s.openai_available));
  return s;
}

std::vector<TtsVoice> get_tts_voices() {
  std::vector<TtsVoice> out;
  for (const auto& v : kVoices)
    out.push_back({exists(resolve_piper_model(std::string(v.id))), std::string_view(v.id) == "kerstin", v.description,
                   v.id, v.name});
  return out;
}

}  // namespace

std::string resolve_whisper_model() { return find_model("WHISPER_MODEL", "ggml-base.bin"); }

std::string resolve_piper_model(const std::optional<std::string>& voice) {
  // No voice and an unknown id both end at the first row without an error: "eva" picks
  // de_DE-eva_k-x_low.onnx, "xyz" picks de_DE-kerstin-low.onnx. PIPER_MODEL, if set, overrides the
  // row's file.
  const VoiceRow* row = &kVoices[0];
  if (voice)
    for (const auto& v : kVoices)
      if (*voice == v.id) row = &v;
  return find_model("PIPER_MODEL", row->file);
}

unsigned piper_sample_rate(const std::string& model_path) {
  std::ifstream f(model_path + ".json");
  if (!f) return 22050;
  // With exceptions switched off, broken JSON comes back as a discarded value and takes the
  // default like a missing file.
  auto j = nlohmann::json::parse(f, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return 22050;
  auto audio = j.find("audio");
  if (audio == j.end() || !audio->is_object()) return 22050;
  auto rate = audio->find("sample_rate");
  // Negative and fractional numbers are not unsigned integers and take the default too.
  if (rate == audio->end() || !rate->is_number_unsigned()) return 22050;
  auto r = rate->get<std::uint64_t>();
  // The range test comes before the narrowing cast and keeps rate * 2 in the WAV header well
  // within 32 bits. 16000 is used as it is, 500 becomes 22050.
  return r >= 1000 && r <= 384000 ? static_cast<unsigned>(r) : 22050;
}

void register_voice_commands(CommandTable& t) {
  // The names belong, in order, to the parameters after the shared state; reordering a function's
  // parameters means reordering its list here.
  define(t, "transcribe_audio", transcribe_audio, {"audioBase64", "format"}, Outside::Voice);
  define(t, "text_to_speech", text_to_speech, {"text", "voice"}, Outside::Voice);
  define(t, "check_voice_availability", check_voice_availability, Outside::Voice);
  define(t, "get_tts_voices", get_tts_voices);
}

}  // namespace tandrel
