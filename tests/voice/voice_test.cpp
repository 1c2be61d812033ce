// Speech in and out with real ffmpeg and stand-ins for whisper-cli and piper (shell scripts that
// record their arguments and input and answer like the real programs), and dummy model files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/commands.h"
#include "desktop/states.h"
#include "desktop/voice.h"
#include "test_app.h"
#include "update/https_client.h"
#include "util/base64.h"

namespace tandrel::test {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of its own statement, so a script is complete on disk
// before it is made executable and run.
void write_file(const fs::path& p, const std::string& text, bool exec = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (exec) fs::permissions(p, fs::perms::owner_all);
}

// Goes from the highest byte down to the lowest: 80 3E 00 00 gives 0x3E80, which is 16000. The
// cast to unsigned char keeps bytes from 0x80 up from being sign-extended. The string must hold at
// least at + 4 bytes, as nothing is checked here.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

class VoiceTest : public ::testing::Test {
 protected:
  // Builds the folders, scripts and models first and points the environment at them last. In the
  // whisper script the empty loop leaves the last argument, the input file, in $last, and $$ in
  // the log name keeps parallel runs apart. The piper script ends with status 1 even after good
  // output, so a command that judged it by status would fail the speech tests.
  void SetUp() override {
    fs::create_directories(t.dir / "tmp");
    fs::create_directories(t.dir / "home");
    // whisper stand-in: records argv and a copy of its input; "fail" in the input → status 3.
    write_file(t.dir / "bin/whisper", R"(#!/bin/sh
log="$STUB_LOG/whisper.$$"
for a in "$@"; do printf '%s\n' "$a"; done > "$log.args"
for last; do :; done
cp "$last" "$log.input"
if [ "$1" = "--help" ]; then exit "${WHISPER_HELP_STATUS:-0}"; fi
if grep -q fail "$last" 2>/dev/null; then echo "model broken" >&2; exit 3; fi
printf '%s' "$WHISPER_ANSWER"
)",
               true);
    // piper stand-in: records argv and stdin, answers the input's bytes as "samples".
    write_file(t.dir / "bin/piper", R"(#!/bin/sh
if [ "$1" = "--help" ]; then exit 7; fi
for a in "$@"; do printf '%s\n' "$a"; done > "$STUB_LOG/piper.args"
cat > "$STUB_LOG/piper.input"
echo "piper says" >&2
if [ -s "$STUB_LOG/piper.input" ]; then cat "$STUB_LOG/piper.input"; fi
exit 1
)",
               true);
    fs::create_directories(t.dir / "log");
    // Default limits for the commands; the test with hung programs swaps in shorter ones through
    // the same shared state.
    t.app.program_limits = make_shared_state<ProgramLimits>();
    write_file(t.dir / "models/ggml-base.bin", "dummy");
    write_file(t.dir / "models/de_DE-kerstin-low.onnx", "dummy");
    // The list type is spelled out because make_unique cannot deduce a braced list. The whisper
    // answer has blank lines and outer blanks on purpose, so the tests see them cleaned up to one
    // line. OPENAI_API_KEY is unset so that a key on the developer's machine cannot change the
    // availability result.
    env = std::make_unique<ScopedEnv>(std::initializer_list<std::pair<const char*, const char*>>{
        {"HOME", (t.dir / "home").c_str()},
        {"TMPDIR", (t.dir / "tmp").c_str()},
        {"STUB_LOG", (t.dir / "log").c_str()},
        {"WHISPER_CPP_PATH", (t.dir / "bin/whisper").c_str()},
        {"PIPER_TTS_PATH", (t.dir / "bin/piper").c_str()},
        {"WHISPER_MODEL", (t.dir / "models/ggml-base.bin").c_str()},
        {"PIPER_MODEL", (t.dir / "models/de_DE-kerstin-low.onnx").c_str()},
        {"WHISPER_ANSWER", "\n  Erster Satz.  \n\nZweiter Satz.\n"},
        {"OPENAI_API_KEY", nullptr}});
  }

  // Returns the arguments of the first whisper log the directory iterator meets, in no particular
  // order. A test that runs whisper more than once must clear the log folder in between. The
  // result is empty if whisper did not run, so back() needs a run before it.
  std::vector<std::string> whisper_args() {
    for (auto& e : fs::directory_iterator(t.dir / "log"))
      if (e.path().extension() == ".args" && e.path().filename().string().rfind("whisper", 0) == 0) {
        std::vector<std::string> out;
        std::istringstream in(slurp(e.path()));
        // The script writes one argument per line, so an argument containing a line feed would
        // come back as two.
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
      }
    return {};
  }

  // A short clip from ffmpeg's own sine source in the container `format` with `codec`.
  std::string clip(const std::string& format = "webm", const std::string& codec = "libopus") {
    fs::path clip = t.dir / ("clip." + format);
    std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.3 -c:a " + codec + " " + clip.string();
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A machine without
    // ffmpeg, or without the codec, fails here first.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return slurp(clip);
  }

  TestApp t{{register_voice_commands}};
  std::unique_ptr<ScopedEnv> env;
};

TEST_F(VoiceTest, WebmIsConvertedByFfmpegAndTranscribedInGerman) {
  Json r = t.call("transcribe_audio", {{"audioBase64", base64(clip())}, {"format", "webm"}});
  EXPECT_EQ(r, "Erster Satz. Zweiter Satz.");
  auto args = whisper_args();
  // Eight fixed arguments and then the input file. The check must stop the test, since end() - 1
  // and back() below need a non-empty list.
  ASSERT_EQ(args.size(), 9u);
  // The input path is split off because its folder differs from run to run; its parts are checked
  // separately below.
  std::vector<std::string> head(args.begin(), args.end() - 1);
  EXPECT_EQ(head, (std::vector<std::string>{"--model", (t.dir / "models/ggml-base.bin").string(), "--language", "de",
                                            "--no-timestamps", "--no-prints", "--threads", "4"}));
  // whisper got ffmpeg's 16 kHz mono WAV in a private folder of its own.
  fs::path input = args.back();
  EXPECT_EQ(input.filename(), "claude-voice-input.wav");
  // Two levels up is the temp directory, so exactly one folder lies between it and the file.
  EXPECT_EQ(input.parent_path().parent_path(), t.dir / "tmp");
  std::string wav;
  for (auto& e : fs::directory_iterator(t.dir / "log"))
    if (e.path().extension() == ".input") wav = slurp(e.path());
  // 44 bytes is the size of a plain WAV header; stopping here keeps the reads below inside the
  // string.
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // Bytes 24 to 27 of the header hold the sample rate.
  EXPECT_EQ(le32(wav, 24), 16000u);
  // Nothing stays behind.
  EXPECT_TRUE(fs::is_empty(t.dir / "tmp"));
}

TEST_F(VoiceTest, EveryContainerARecorderMayWriteReachesWhisperAsWav) {
  // The web view records WebM/Opus, Ogg/Opus or MP4 (AAC), whichever its engine takes.
  struct Case {
    // The format serves twice: as the clip's file extension, from which ffmpeg picks the
    // container, and as the format argument of the command.
    const char *format, *codec;
  } cases[] = {{"webm", "libopus"}, {"ogg", "libopus"}, {"mp4", "aac"}};
  for (const auto& c : cases) {
    // whisper_args takes any whisper log it finds, so those of the previous container have to go.
    fs::remove_all(t.dir / "log");
    fs::create_directories(t.dir / "log");
    EXPECT_EQ(t.call("transcribe_audio", {{"audioBase64", base64(clip(c.format, c.codec))}, {"format", c.format}}),
              "Erster Satz. Zweiter Satz.")
        << c.format;
    EXPECT_EQ(fs::path(whisper_args().back()).filename(), "claude-voice-input.wav") << c.format;
  }
  EXPECT_TRUE(fs::is_empty(t.dir / "tmp"));
}

TEST_F(VoiceTest, FolderIsPrivateWhileWhisperRuns) {
  // This script prints the octal mode of the folder holding its input, and the command hands that
  // back as the transcript. Mode 700 means access for the owner alone.
  write_file(t.dir / "bin/whisper", "#!/bin/sh\nfor last; do :; done\nstat -c %a \"$(dirname \"$last\")\"\n", true);
  EXPECT_EQ(t.call("transcribe_audio", {{"audioBase64", base64("RIFF")}, {"format", "wav"}}), "700");
}

TEST_F(VoiceTest, TwoTranscriptionsAtOnceGetTheirOwnTexts) {
  // The stand-in echoes its input file's contents after a pause, so both calls overlap.
  write_file(t.dir / "bin/whisper", "#!/bin/sh\nfor last; do :; done\nsleep 0.3\ncat \"$last\"\n", true);
  // Real threads are needed: with a file name shared by both calls, the later clip would replace
  // the earlier one during the pause and both would answer the same text.
  auto a = std::async(std::launch::async, [&] {
    return t.invoke("transcribe_audio", Json{{"audioBase64", base64("eins")}, {"format", "wav"}}.dump());
  });
  auto b = std::async(std::launch::async, [&] {
    return t.invoke("transcribe_audio", Json{{"audioBase64", base64("zwei")}, {"format", "wav"}}.dump());
  });
  // invoke gives the reply as JSON text, hence the quotes inside the expected string.
  EXPECT_EQ(a.get().second, "\"eins\"");
  EXPECT_EQ(b.get().second, "\"zwei\"");
}

TEST_F(VoiceTest, PlantedSymlinkRedirectsNothing) {
  fs::path victim = t.dir / "victim";
  write_file(victim, "keep");
  // The links carry the very names the command gives its files, but directly in the temp
  // directory. A command writing there instead of in its own folder would go through them and
  // overwrite the victim.
  fs::create_symlink(victim, t.dir / "tmp/claude-voice-input.wav");
  fs::create_symlink(victim, t.dir / "tmp/claude-voice-input.webm");
  t.call("transcribe_audio", {{"audioBase64", base64("overwrite")}, {"format", "webm"}});
  EXPECT_EQ(slurp(victim), "keep");
}

TEST_F(VoiceTest, UnreadableClipStillReachesWhisperUnconverted) {
  // ffmpeg cannot decode this text, so the conversion fails, and the .webm name below shows that
  // the clip was passed on as received.
  t.call("transcribe_audio", {{"audioBase64", base64("not audio")}, {"format", "webm"}});
  EXPECT_EQ(fs::path(whisper_args().back()).filename(), "claude-voice-input.webm");
}

TEST_F(VoiceTest, WhisperFailureAndMissingProgram) {
  // The script greps its input for this word, prints to stderr and ends with 3; the command's
  // error carries that stderr text, line feed included.
  EXPECT_EQ(t.call_error("transcribe_audio", {{"audioBase64", base64("fail")}, {"format", "wav"}}),
            "whisper-cli Fehler: model broken\n");
  ScopedEnv gone("WHISPER_CPP_PATH", (t.dir / "bin/none").c_str());
  // Empty audio is valid Base64, so the call gets as far as starting the program.
  EXPECT_EQ(t.call_error("transcribe_audio", {{"audioBase64", ""}, {"format", "wav"}}),
            "whisper-cli ausführen fehlgeschlagen: No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_empty(t.dir / "tmp"));
}

TEST_F(VoiceTest, BadBase64AndFormatAreRefusedBeforeAnythingIsWritten) {
  // One case for each way the strict decoder refuses: padding left out, a line feed (byte 10)
  // inside, stray bits in the last symbol, and an impossible length. In "QR==" the R has the value
  // 17, binary 010001; its first two bits complete the byte and the other four, 0001, should be
  // zero. 82 is the character code of R.
  struct Case {
    std::string b64, error;
  } cases[] = {
      {"QQ", "Base64-Dekodierung fehlgeschlagen: Invalid padding"},
      {"QUJD\nREVG", "Base64-Dekodierung fehlgeschlagen: Invalid symbol 10, offset 4."},
      {"QR==", "Base64-Dekodierung fehlgeschlagen: Invalid last symbol 82, offset 1."},
      {"Q", "Base64-Dekodierung fehlgeschlagen: Invalid input length: 1"},
  };
  for (auto& c : cases)
    EXPECT_EQ(t.call_error("transcribe_audio", {{"audioBase64", c.b64}, {"format", "webm"}}), c.error) << c.b64;
  // The format becomes the extension of a file name, so separators, dots, blanks and an empty
  // value are refused. The audio is valid here, which leaves the format as the reason for the
  // error.
  for (const char* f : {"../x", "a.b", "", "we bm"})
    EXPECT_FALSE(t.call_error("transcribe_audio", {{"audioBase64", "QUJD"}, {"format", f}}).empty()) << f;
  EXPECT_TRUE(fs::is_empty(t.dir / "tmp"));
  EXPECT_FALSE(fs::exists(t.dir / "log/whisper.args"));
}

TEST_F(VoiceTest, SpeechIsWrappedIntoWav) {
  // The stand-in ends with status 1 after writing: still a WAV file.
  Json r = t.call("text_to_speech", {{"text", "Grüße"}, {"voice", nullptr}});
  std::string wav = decode_base64_strict(r.get<std::string>());
  // One byte each for G, r and e, two each for ü and ß.
  const std::size_t n = 7;  // "Grüße" in UTF-8, echoed back as samples
  ASSERT_EQ(wav.size(), 44u + n);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own eight-byte chunk head: 44 + 7 - 8 = 43, which is n + 36.
  EXPECT_EQ(le32(wav, 4), n + 36);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 24), 22050u);
  // Bytes per second: 22050 samples of two bytes each on one channel.
  EXPECT_EQ(le32(wav, 28), 44100u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), n);
  EXPECT_EQ(wav.substr(44), "Grüße");
  EXPECT_EQ(slurp(t.dir / "log/piper.input"), "Grüße");  // no line feed appended
  EXPECT_EQ(slurp(t.dir / "log/piper.args"),
            "--model\n" + (t.dir / "models/de_DE-kerstin-low.onnx").string() + "\n--output-raw\n");
}

// The description lies beside the model under the model's name plus .json. Without a usable rate
// in it, whether the key is absent or the file is no JSON, 22050 is used. The byte rate has to
// follow: 16000 gives 32000.
TEST_F(VoiceTest, SampleRateComesFromTheVoiceDescription) {
  struct Case {
    const char* json;
    std::uint32_t rate;
  } cases[] = {{R"({"audio":{"sample_rate":16000}})", 16000}, {R"({"audio":{}})", 22050}, {"not json", 22050}};
  for (auto& c : cases) {
    write_file(t.dir / "models/de_DE-kerstin-low.onnx.json", c.json);
    std::string wav = decode_base64_strict(t.call("text_to_speech", {{"text", "Hallo"}}).get<std::string>());
    EXPECT_EQ(le32(wav, 24), c.rate) << c.json;
    EXPECT_EQ(le32(wav, 28), c.rate * 2) << c.json;
  }
}

TEST_F(VoiceTest, SpeechFailures) {
  // With empty input the script writes no samples, and the lack of audio makes this an error whose
  // text is piper's stderr.
  EXPECT_EQ(t.call_error("text_to_speech", {{"text", ""}}), "Piper hat kein Audio erzeugt: piper says\n");
  {
    // The inner block limits the missing program to this one check; the model check after it is
    // meant to fail for the model.
    ScopedEnv gone("PIPER_TTS_PATH", (t.dir / "bin/none").c_str());
    EXPECT_EQ(t.call_error("text_to_speech", {{"text", "x"}}),
              "Piper starten fehlgeschlagen: No such file or directory (os error 2)");
  }
  ScopedEnv missing("PIPER_MODEL", (t.dir / "models/none.onnx").c_str());
  EXPECT_EQ(t.call_error("text_to_speech", {{"text", "x"}}),
            "Piper-Modell nicht gefunden: " + (t.dir / "models/none.onnx").string());
}

TEST_F(VoiceTest, AnUnusableTempDirStopsOnlyWhatWritesThere) {
  ScopedEnv gone("TMPDIR", (t.dir / "missing").c_str());
  // Even a WAV clip that needs no conversion has to be written to a file for whisper, so this
  // command cannot do without the directory.
  EXPECT_EQ(t.call_error("transcribe_audio", {{"audioBase64", base64("RIFF")}, {"format", "wav"}}),
            "Temp-Datei schreiben fehlgeschlagen: No such file or directory (os error 2)");
  // Speech goes through pipes only.
  EXPECT_EQ(decode_base64_strict(t.call("text_to_speech", {{"text", "Hallo"}}).get<std::string>()).substr(44), "Hallo");
}

TEST_F(VoiceTest, HungSpeechProgramsAreEndedAfterTheirBounds) {
  using std::chrono::milliseconds;
  // One stand-in for all of them: it never ends by itself, and a child of its own keeps the
  // output open. Named ffmpeg for the PATH, and named by the variables for the others.
  const fs::path hung = t.dir / "hung/ffmpeg", pids = t.dir / "log/hung.pids";
  // Writes two pids per start, its own and that of its sleeping child. Ending the shell alone
  // would leave the child holding the output pipe, and a reader waiting for its end would hang for
  // up to 60 seconds.
  write_file(hung,
             "#!/bin/sh\necho $$ >> '" + pids.string() + "'\n/bin/sleep 60 &\necho $! >> '" + pids.string() +
                 "'\nwait\n",
             true);
  const std::string path = hung.parent_path().string() + ":" + std::getenv("PATH");
  const std::string over = "Zeitlimit von 300 ms überschritten, Programm beendet";
  // An error text means the call must fail with it. Without one, a null answer selects the
  // availability check, and any other answer must be returned as it is.
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    // A pointer to member, so that each case names the single limit it shortens.
    milliseconds ProgramLimits::* limit;
    const char* command;
    Json args;
    std::string error;  // empty: the command answers
    Json answer;
  } cases[] = {
      {{{"WHISPER_CPP_PATH", hung}},
       &ProgramLimits::transcription,
       "transcribe_audio",
       {{"audioBase64", base64("RIFF")}, {"format", "wav"}},
       "whisper-cli Fehler: " + over,
       nullptr},
      {{{"PIPER_TTS_PATH", hung}},
       &ProgramLimits::speech,
       "text_to_speech",
       {{"text", "Hallo"}},
       "Piper Fehler: " + over,
       nullptr},
      // A conversion that hangs is a failed one: whisper gets the clip as it came.
      {{{"PATH", path}},
       &ProgramLimits::conversion,
       "transcribe_audio",
       {{"audioBase64", base64("webm")}, {"format", "webm"}},
       "",
       "Erster Satz. Zweiter Satz."},
      // Probes that hang find nothing.
      {{{"WHISPER_CPP_PATH", hung}, {"PIPER_TTS_PATH", hung}},
       &ProgramLimits::probe,
       "check_voice_availability",
       Json::object(),
       "",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" with " + c.env[0].second));
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    // Starts from the defaults each time, so just the limit under test is 300 ms and a shortened
    // one from an earlier case does not carry over.
    ProgramLimits limits;
    limits.*c.limit = milliseconds(300);
    *t.app.program_limits->lock() = limits;
    if (!c.error.empty()) {
      EXPECT_EQ(t.call_error(c.command, c.args), c.error);
    } else if (c.answer.is_null()) {
      Json r = t.call(c.command, c.args);
      EXPECT_FALSE(r["whisper_available"].get<bool>());
      EXPECT_FALSE(r["piper_available"].get<bool>());
    } else {
      EXPECT_EQ(t.call(c.command, c.args), c.answer);
    }
    EXPECT_TRUE(fs::is_empty(t.dir / "tmp"));
    std::ifstream in(pids);
    std::vector<pid_t> started;
    for (pid_t p; in >> p;) started.push_back(p);
    EXPECT_FALSE(started.empty());
    for (pid_t p : started) {
      // A killed process may take a moment to disappear, so this polls for up to 500 × 20 ms, or
      // 10 seconds. That is well short of the child's 60 seconds, so a process that merely ran out
      // does not pass for one that was ended.
      for (int i = 0; i < 500 && process_running(p); ++i) std::this_thread::sleep_for(milliseconds(20));
      EXPECT_FALSE(process_running(p)) << p;
    }
    // The script appends, so the next case would otherwise wait for pids of this one.
    fs::remove(pids);
  }
}

TEST_F(VoiceTest, VoicesAndModelSearch) {
  // The fixture's variables name the models outright; with them unset, the search through the
  // model folders is what gets tested.
  ScopedEnv unset({{"PIPER_MODEL", nullptr}, {"WHISPER_MODEL", nullptr}});
  write_file(t.dir / "home/.tandrel/models/de_DE-eva_k-x_low.onnx", "dummy");
  Json voices = t.call("get_tts_voices");
  ASSERT_EQ(voices.size(), 5u);
  EXPECT_EQ(
      voices[0].dump(),
      R"j({"available":false,"default":true,"description":"Weiblich, lokal, Standard","id":"kerstin","name":"Kerstin (Deutsch)"})j");
  // The voice is recognised by the eva in the file name, although the rest of the name is not the
  // usual one. Kerstin has no model in the home folder and is listed as unavailable above.
  EXPECT_EQ(voices[3]["id"], "eva");
  EXPECT_TRUE(voices[3]["available"].get<bool>());
  EXPECT_EQ(resolve_piper_model(std::string("eva")), (t.dir / "home/.tandrel/models/de_DE-eva_k-x_low.onnx").string());
  // Voice ids are case-sensitive: an unknown one gets the default voice's path, not an error.
  EXPECT_EQ(resolve_piper_model(std::string("Eva")), "models/de_DE-kerstin-low.onnx");
  EXPECT_EQ(resolve_whisper_model(), "models/ggml-base.bin");
}

TEST_F(VoiceTest, Availability) {
  // piper's "--help" ends with status 7 and still counts; whisper's must end with 0.
  EXPECT_EQ(t.call("check_voice_availability").dump(),
            R"({"whisper_available":true,"piper_available":true,"whisper_model":")" +
                (t.dir / "models/ggml-base.bin").string() + R"(","piper_model":")" +
                (t.dir / "models/de_DE-kerstin-low.onnx").string() + R"(","openai_available":false})");
  // Adds to the fixture's variables: whisper's probe now fails by its status, piper's because
  // there is no program to start.
  ScopedEnv e({{"WHISPER_HELP_STATUS", "1"},
               {"OPENAI_API_KEY", "sk"},
               {"PIPER_TTS_PATH", (t.dir / "bin/none").c_str()}});
  Json r = t.call("check_voice_availability");
  EXPECT_FALSE(r["whisper_available"].get<bool>());
  EXPECT_FALSE(r["piper_available"].get<bool>());
  EXPECT_TRUE(r["openai_available"].get<bool>());
  // Puts whisper's probe back to status 0, so the missing model is the sole reason left for
  // whisper being unavailable. An empty API key counts the same as none.
  ScopedEnv m({{"WHISPER_HELP_STATUS", nullptr},
               {"WHISPER_MODEL", (t.dir / "nothing").c_str()},
               {"OPENAI_API_KEY", ""}});
  r = t.call("check_voice_availability");
  EXPECT_FALSE(r["whisper_available"].get<bool>());
  EXPECT_EQ(r["whisper_model"], "Nicht gefunden");
  EXPECT_FALSE(r["openai_available"].get<bool>());
}

}  // namespace
}  // namespace tandrel::test
