// Dictation and the voice panel in the real window: WebKitGTK's own MediaRecorder (which takes MP4
// only here), stand-ins for whisper-cli and piper on PATH with real ffmpeg between them, the
// protocol peer as the bridge daemon. Xvfb has no microphone: where one is needed, an oscillator of
// the page's own audio stack takes the place of getUserMedia. With TANDREL_SCREENSHOTS set, the
// panel's screenshots land in its "voice" subfolder.
#include <gtest/gtest.h>

#include <fstream>

#include "peer_app_test.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The page's console lines are kept for the test. A stand-in microphone: every getUserMedia answers a new stream from one oscillator whose
// loudness the test sets. It counts the requests and the live tracks it handed out, and the audio
// contexts the page opened besides its own. The engine starts audio only within a user's gesture:
// on every click the stand-in resumes the audio contexts that wait for one. Loud is far louder than
// a real microphone: on a starved machine the engine hands the page only a small part of a
// stream's samples and silence for the rest, and even that part has to fill the meter.
const char* kMicrophone = R"JS(
  window.__e2eConsole = [];
  ['log', 'error', 'warn'].forEach(function (level) {
    var real = console[level];
    console[level] = function () {
      window.__e2eConsole.push([].map.call(arguments, function (a) { return a instanceof Error ? a.message : typeof a === 'object' ? (a && a.constructor && a.constructor.name) + JSON.stringify(a) : String(a); }).join(' '));
      return real.apply(console, arguments);
    };
  });
  var Context = window.AudioContext;
  var made = [];
  window.AudioContext = function () { var c = new Context(); made.push(c); return c; };
  var ctx = null, gain = null, level = 0, streams = [];
  var renders = function (c) { return c.state === 'running' && c.currentTime > 0; };
  document.addEventListener('click', function () {
    made.concat(ctx ? [ctx] : []).forEach(function (c) { if (c.state === 'suspended') c.resume(); });
  }, true);
  var mic = window.__e2eMic = {
    // The oscillator sounds, and the page's newest audio context hears it.
    audioRuns: function () { return !!ctx && renders(ctx) && made.length > 0 && renders(made[made.length - 1]); },
    audioStates: function () {
      var show = function (c) { return c.state + ' at ' + c.currentTime.toFixed(2) + ' s'; };
      return JSON.stringify({ microphone: ctx && show(ctx), page: made.map(show) });
    },
    requests: 0,
    loud: function (on) { level = on ? 20 : 0; if (gain) gain.gain.value = level; },
    liveTracks: function () {
      return streams.reduce(function (n, s) {
        return n + s.getTracks().filter(function (t) { return t.readyState === 'live'; }).length;
      }, 0);
    },
    streams: function () { return streams.length; },
    openContexts: function () { return made.filter(function (c) { return c.state !== 'closed'; }).length; },
    recorders: 0,
    // The next `n` recorders deliver no data, as an encoder that produced nothing before its stop.
    emptyRecorders: 0
  };
  var Recorder = window.MediaRecorder;
  window.MediaRecorder = function (stream, options) {
    var r = new Recorder(stream, options);
    mic.recorders++;
    if (mic.emptyRecorders > 0) {
      mic.emptyRecorders--;
      r.addEventListener('dataavailable', function (e) { e.stopImmediatePropagation(); });
    }
    return r;
  };
  window.MediaRecorder.isTypeSupported = Recorder.isTypeSupported.bind(Recorder);
  // On the prototype: the engine may hand out a new wrapper for navigator.mediaDevices later.
  MediaDevices.prototype.getUserMedia = function () {
    mic.requests++;
    if (!ctx) {
      ctx = new Context();
      var osc = ctx.createOscillator();
      gain = ctx.createGain();
      gain.gain.value = level;
      osc.connect(gain);
      osc.start();
    }
    ctx.resume();
    var out = ctx.createMediaStreamDestination();
    gain.connect(out);
    streams.push(out.stream);
    return Promise.resolve(out.stream);
  };
)JS";

class Voice : public PeerAppTest {
 protected:
  Voice() : PeerAppTest(1400, 900, "[data-testid=tabs-right]") { screenshots_ = "voice"; }

  void SetUp() override {
    PeerAppTest::SetUp();
    // Xvfb has no sound card either: GStreamer's fake audio sink plays the answers, in real time.
    driver_options_.env.push_back("GST_PLUGIN_FEATURE_RANK=fakeaudiosink:MAX");
  }

  // whisper-cli answers the text in its answer file once (then nothing: a silent clip gives an
  // empty transcript) and notes what it got; piper answers twenty seconds of silence (so an answer is
  // spoken until it is interrupted) and keeps its input.
  void install_speech_tools() {
    bin_ = sandbox_.root() / "speech";
    fs::create_directories(bin_ / "models");
    write(bin_ / "whisper-cli", R"SH(#!/bin/sh
[ "$1" = "--help" ] && exit 0
for last; do :; done
echo "$(basename "$last") $(ls "$(dirname "$last")" | tr '\n' ' ')" >> "$0.calls"
cat "$0.answer" 2>/dev/null
: > "$0.answer"
)SH",
          true);
    write(bin_ / "piper", R"(#!/bin/sh
[ "$1" = "--help" ] && exit 0
cat >> "$0.input"
echo >> "$0.input"
head -c 882000 /dev/zero
)",
          true);
    write(bin_ / "models/ggml-base.bin", "model");
    write(bin_ / "models/de_DE-kerstin-low.onnx", "model");
    driver_options_.path_prefix = bin_.string();
    driver_options_.env.push_back("WHISPER_MODEL=" + (bin_ / "models/ggml-base.bin").string());
    driver_options_.env.push_back("PIPER_MODEL=" + (bin_ / "models/de_DE-kerstin-low.onnx").string());
  }

  static void write(const fs::path& p, const std::string& text, bool exec = false) {
    std::ofstream(p) << text;
    if (exec) fs::permissions(p, fs::perms::owner_all);
  }
  void say_next(const std::string& text) { write(bin_ / "whisper-cli.answer", text); }
  std::string whisper_calls() { return read_text(bin_ / "whisper-cli.calls"); }
  std::string spoken() { return read_text(bin_ / "piper.input"); }

  void install_microphone() { driver_->execute(kMicrophone); }
  // The page's console lines that contain `part`.
  Json console_lines(const std::string& part) {
    return driver_->execute("return window.__e2eConsole.filter(l => l.indexOf(arguments[0]) >= 0);",
                            Json::array({part}));
  }
  Json mic(const std::string& expr) { return driver_->execute("return window.__e2eMic." + expr + ";"); }
  // Waits until the microphone sounds and the panel's audio hears it. A click that reaches a
  // starved page late has lost its gesture, and the audio it opened stays suspended: a click on
  // the panel's heading gives it one (the stand-in resumes it then).
  void wait_for_audio() {
    ASSERT_TRUE(eventually(
        [&] {
          if (mic("audioRuns()") == true) return true;
          click("[data-testid=voice-panel] h3");
          return false;
        },
        kStepTimeout))
        << "audio " << mic("audioStates()") << ", state " << state();
  }

  // The level meter's bar is full.
  bool meter_full() {
    return driver_->execute(
               "var m = document.querySelector('[data-testid=voice-meter] .level');"
               "return m !== null && parseFloat(m.style.width) >= 100;") == true;
  }
  // What the panel, its audio and the application show while the meter does not fill.
  std::string meter_report() {
    return "state " + state() + ", meter " +
           driver_
               ->execute(
                   "var m = document.querySelector('[data-testid=voice-meter] .level'); return m ? m.style.width : 'none';")
               .dump() +
           ", audio " + mic("audioStates()").dump() + "\n" + console_lines("").dump() + "\n" + app_output();
  }

  void open_voice_tab() {
    click_text("[role=tab]", "Sprache");
    ASSERT_TRUE(eventually([&] { return count("[data-testid=voice-panel] .tp-header .badges") == 1; }, kStepTimeout))
        << text_of("[data-testid=voice-panel]");
  }
  std::string state() {
    Json v = driver_->execute(
        "var e = document.querySelector('[data-testid=voice-state]'); return e ? e.dataset.state : 'none';");
    return v.get<std::string>();
  }
  bool wait_state(const std::string& s) {
    return eventually([&] { return state() == s; }, kStepTimeout);
  }
  // The text as the user reads it, white space joined.
  std::string shown(const std::string& selector) {
    Json v = driver_->execute(
        "var e = document.querySelector(arguments[0]); return e ? e.innerText.replace(/\\s+/g, ' ').trim() : '';",
        Json::array({selector}));
    return v.get<std::string>();
  }
  std::string main_button() { return shown("[data-testid=voice-main]"); }
  // A conversation is started in the voice tab and listens. The microphone hears sound from the
  // start: silence would end the first utterance early.
  void start_listening() {
    ASSERT_NO_FATAL_FAILURE(open_voice_tab());
    install_microphone();
    mic("loud(true)");
    click("[data-testid=voice-main]");
    ASSERT_TRUE(wait_state("listening")) << text_of("[data-testid=voice-panel]");
  }
  bool main_disabled() {
    return driver_->execute("return document.querySelector('[data-testid=voice-main]').disabled;").get<bool>();
  }

  // Every text of the panel fits its pane: nothing wider than the panel, no horizontal scrolling.
  void expect_fits() {
    Json r = driver_->execute(R"JS(
      var panel = document.querySelector('[data-testid=voice-panel]');
      var box = panel.getBoundingClientRect();
      var wide = [];
      panel.querySelectorAll('*').forEach(function (e) {
        var r = e.getBoundingClientRect();
        if (r.width && (r.left < box.left - 0.5 || r.right > box.right + 0.5 || e.scrollWidth > e.clientWidth + 1 &&
            getComputedStyle(e).overflowX !== 'visible'))
          wide.push(e.className + ': ' + e.textContent.slice(0, 40));
      });
      return JSON.stringify({width: Math.round(box.width), wide: wide});
    )JS");
    Json fit = Json::parse(r.get<std::string>());
    EXPECT_TRUE(fit["wide"].empty()) << fit;
    EXPECT_GT(fit["width"].get<int>(), 300) << fit;
  }
  void resize(int w, int h) {
    Json rect = {{"x", 0}, {"y", 0}, {"width", w}, {"height", h}};
    driver_->request("POST", sid() + "/window/rect", &rect);
  }
  // The panel at the default size and at 1920 × 1080, then back.
  void shoot_both(const std::string& name) {
    expect_fits();
    screenshot(name);
    resize(1920, 1080);
    expect_fits();
    screenshot(name + "-1920");
    resize(1400, 900);
  }

  fs::path bin_;
};

Json event(const std::string& name, const Json& payload = Json::object()) {
  return {{"event", name}, {"payload", payload}};
}

// An answer of the daemon, ended with "all-stopped" or left running.
Json answer(const std::string& agent, const std::string& text, bool end) {
  Json a = Json::array({event("agent-started", {{"id", agent}, {"type", "main"}, {"task", "Antwort"}}),
                        event("text", {{"text", text}})});
  if (end)
    for (const Json& e :
         {event("result", {{"text", ""}}), event("agent-stopped", {{"id", agent}}), event("all-stopped")})
      a.push_back(e);
  return a;
}
Json finish(const std::string& agent) {
  return Json::array({event("result", {{"text", ""}}), event("agent-stopped", {{"id", agent}}), event("all-stopped")});
}

TEST_F(Voice, DictationRecordsInTheTypeTheRecorderTakesAndGivesTheMicrophoneBackOnEveryFailure) {
  install_speech_tools();
  launch();
  EXPECT_EQ(driver_->execute("return MediaRecorder.isTypeSupported('audio/webm');"), false);
  install_microphone();
  type("[data-testid=chat-input]", "Vorher");

  // The recorder refuses WebM here: the clip is MP4, ffmpeg turns it into WAV for whisper, and
  // the silence after the sound ends the recording by itself.
  say_next("hallo aus dem Mikrofon");
  mic("loud(true)");
  click("[data-testid=mic]");
  ASSERT_TRUE(eventually([&] { return count(".mic-btn.recording") == 1; }, kStepTimeout)) << text_of(".message-list");
  EXPECT_EQ(count("[data-testid=chat-input]:disabled"), 1);
  screenshot("dictation-recording");
  mic("loud(false)");
  ASSERT_TRUE(eventually(
      [&] {
        return driver_->execute("return document.querySelector('[data-testid=chat-input]').value;") ==
               "Vorher hallo aus dem Mikrofon";
      },
      kStepTimeout))
      << app_output();
  EXPECT_EQ(count(".mic-btn.recording"), 0);
  EXPECT_EQ(whisper_calls().substr(0, whisper_calls().find('\n')),
            "claude-voice-input.wav claude-voice-input.mp4 claude-voice-input.wav ");
  EXPECT_EQ(app_output().find("ffmpeg Konvertierung fehlgeschlagen"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return mic("liveTracks()") == 0 && mic("openContexts()") == 0; }, kStepTimeout));
  EXPECT_EQ(count(".message"), 0);  // nothing was sent

  // Failures once the stream is open: its tracks end and the page's audio context is closed.
  struct Case {
    const char* name;
    const char* breaks;
    std::string message;
    int requests;
  } cases[] = {
      {"a recorder that refuses the type it accepted", R"JS(
        var Real = MediaRecorder;
        window.MediaRecorder = function () { throw new DOMException('kaputt', 'NotSupportedError'); };
        window.MediaRecorder.isTypeSupported = function (t) { return Real.isTypeSupported(t); };)JS",
       "⚠️ Audio-Aufnahme nicht möglich: Der MediaRecorder lehnt audio/mp4 ab (kaputt)", 1},
      {"a recorder that takes no type at all", "window.MediaRecorder.isTypeSupported = function () { return false; };",
       "⚠️ Audio-Aufnahme nicht möglich: Der MediaRecorder nimmt weder WebM, Ogg noch MP4 auf — GStreamer-Plugins "
       "prüfen (gst-plugins-good, gst-plugins-bad)",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int requests = mic("requests").get<int>();
    driver_->execute(c.breaks);

    int before = count(".message.system");
    click("[data-testid=mic]");
    ASSERT_TRUE(eventually([&] { return count(".message.system") == before + 1; }, kStepTimeout))
        << text_of(".message-list");
    Json last =
        driver_->execute("var l = document.querySelectorAll('.message.system'); return l[l.length - 1].textContent;");
    EXPECT_NE(last.get<std::string>().find(c.message), std::string::npos) << last;
    EXPECT_EQ(mic("requests").get<int>(), requests + c.requests);
    EXPECT_EQ(count(".mic-btn.recording"), 0);
    EXPECT_TRUE(eventually([&] { return mic("liveTracks()") == 0 && mic("openContexts()") == 0; }, kStepTimeout));
  }
  screenshot("dictation-failures");
}

TEST_F(Voice, PanelWithoutSpeechToolsShowsRedBadgesAndTheSetupHints) {
  launch();
  open_voice_tab();
  EXPECT_EQ(text_of("[data-testid=voice-panel] h3"), "🎙️ Gespräch");
  EXPECT_EQ(text_of("[data-testid=voice-whisper]"), "Whisper ✗");
  EXPECT_EQ(text_of("[data-testid=voice-piper]"), "Piper ✗");
  EXPECT_EQ(driver_->execute("return getComputedStyle(document.querySelector('[data-testid=voice-whisper]')).color;"),
            "rgb(248, 113, 113)");
  Json hints = driver_->execute(
      "return [...document.querySelectorAll('[data-testid=voice-setup]')].map(e => e.innerText.replace(/\\s+/g, ' ').trim());");
  EXPECT_EQ(hints,
            Json::array({"⚠️ Whisper-Modell nicht gefunden Lade ggml-base.bin in den models/ Ordner",
                         "⚠️ Piper-TTS-Modell nicht gefunden Lade de_DE-kerstin-low.onnx in den models/ Ordner"}));
  EXPECT_EQ(count("[data-testid=voice-setup] code"), 4);
  EXPECT_EQ(text_of("[data-testid=voice-error]"), "⚠️ Whisper nicht verfügbar. Modell: Nicht gefunden");
  EXPECT_EQ(count("[data-testid=voice-main]"), 0);
  shoot_both("missing-tools");
}

TEST_F(Voice, StartIsDisabledWhileAnAnswerRunsAndWithoutAMicrophoneTheCauseIsShown) {
  install_speech_tools();
  install_daemon();
  write_script({{"message:Lange Aufgabe", answer("l1", "Ich arbeite daran...", false)},
                {"message:e2e-fertig", finish("l1")}});
  launch();
  open_voice_tab();
  EXPECT_EQ(text_of("[data-testid=voice-whisper]"), "Whisper ✓");
  EXPECT_EQ(text_of("[data-testid=voice-piper]"), "Piper ✓");
  EXPECT_EQ(driver_->execute("return getComputedStyle(document.querySelector('[data-testid=voice-piper]')).color;"),
            "rgb(74, 222, 128)");
  EXPECT_EQ(count("[data-testid=voice-setup]"), 0);
  EXPECT_EQ(count("[data-testid=voice-error]"), 0);
  EXPECT_EQ(main_button(), "🎙️ Gespräch starten");
  EXPECT_FALSE(main_disabled());
  shoot_both("ready");

  type("[data-testid=chat-input]", "Lange Aufgabe" + kEnter);
  ASSERT_TRUE(eventually([&] { return main_disabled(); }, kStepTimeout)) << app_output();
  click("[data-testid=voice-main]");  // a click on the disabled button starts nothing
  EXPECT_EQ(count("[data-testid=voice-state]"), 0);
  screenshot("busy");
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-fertig"}}).count("ok"), 1u);
  ASSERT_TRUE(eventually([&] { return !main_disabled(); }, kStepTimeout));

  // No microphone under Xvfb: every way of opening one fails, and the conversation does not start.
  click("[data-testid=voice-main]");
  ASSERT_TRUE(wait_text("[data-testid=voice-error]", "Mikrofon")) << text_of("[data-testid=voice-panel]");
  EXPECT_EQ(text_of("[data-testid=voice-error]"),
            "⚠️ Mikrofon-Fehler: Kein Mikrofon gefunden. Unter WebKitGTK (Tandrel/Linux) wird PipeWire oder PulseAudio "
            "mit gst-plugin-pipewire benötigt.");
  EXPECT_EQ(main_button(), "🎙️ Gespräch starten");
  EXPECT_EQ(count("[data-testid=voice-state]"), 0);
  shoot_both("no-microphone");
}

TEST_F(Voice, ConversationSpeaksItsOwnAnswersAndReleasesTheMicrophone) {
  install_speech_tools();
  install_daemon();
  write_script({{"message:Wie spät ist es?",
                 answer("v1", "Es ist **zwölf** Uhr. Siehe `date` und https://uhr.de", false)},
                {"message:e2e-v1", finish("v1")},
                {"message:Lange Aufgabe", answer("l1", "Ich arbeite lange daran.", false)},
                {"message:e2e-l1", finish("l1")},
                {"message:Und das Wetter?", answer("v2", "Sonnig.", true)}});
  launch();
  ASSERT_NO_FATAL_FAILURE(start_listening());
  EXPECT_EQ(main_button(), "⏹ Gespräch beenden");
  EXPECT_EQ(shown("[data-testid=voice-state]"), "🎤 Höre zu…");
  wait_for_audio();
  ASSERT_TRUE(eventually([&] { return meter_full(); }, kStepTimeout)) << meter_report();
  shoot_both("listening");

  // The utterance ends in silence; its transcript goes to the chat and the answer is awaited.
  say_next("Wie spät ist es?");
  mic("loud(false)");
  ASSERT_TRUE(wait_state("waiting")) << text_of("[data-testid=voice-panel]") << app_output();
  EXPECT_EQ(shown("[data-testid=voice-state]"), "🤔 Claude denkt nach…");
  EXPECT_TRUE(wait_text(".message.user", "Wie spät ist es?"));
  // A first turn makes its session and stores the message before it is sent.
  EXPECT_TRUE(eventually([&] { return peer_requests("message") == std::vector<std::string>{"Wie spät ist es?"}; },
                         kStepTimeout))
      << ::testing::PrintToString(peer_requests("message"));
  shoot_both("waiting");

  // The answer ends: spoken without marks, code and addresses, while the log keeps it as it came.
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-v1"}}).count("ok"), 1u);
  ASSERT_TRUE(wait_state("speaking")) << text_of("[data-testid=voice-panel]") << app_output();
  EXPECT_EQ(count("[data-testid=voice-state] button[title=Unterbrechen]"), 1);
  Json log = driver_->execute(
      "return [...document.querySelectorAll('[data-testid=voice-log] li')].map(e => e.innerText.replace(/\\s+/g, ' ').replace(/^\\d\\d:\\d\\d /, 'HH:MM '));");
  EXPECT_EQ(log, Json::array({"HH:MM Du: Wie spät ist es?",
                              "HH:MM Claude: Es ist **zwölf** Uhr. Siehe `date` und https://uhr.de"}));
  EXPECT_TRUE(eventually([&] { return spoken() == "Es ist zwölf Uhr. Siehe und\n"; }, kStepTimeout)) << spoken();
  shoot_both("speaking");
  ASSERT_EQ(state(), "speaking");
  EXPECT_EQ(console_lines("fehlgeschlagen"), Json::array()) << console_lines("");
  click("[data-testid=voice-state] button[title=Unterbrechen]");
  ASSERT_TRUE(wait_state("listening"));

  // The chat answers something else meanwhile: the next utterance waits in the chat's waiting
  // list and is sent when that answer ends; only its own answer is spoken.
  type("[data-testid=chat-input]", "Lange Aufgabe" + kEnter);
  ASSERT_TRUE(eventually([&] { return peer_requests("message").size() == 3; }, kStepTimeout));
  say_next("Und das Wetter?");
  ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue")) << text_of(".chat-panel");
  ASSERT_TRUE(wait_state("waiting"));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Wie spät ist es?", "e2e-v1", "Lange Aufgabe"}));
  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-l1"}}).count("ok"), 1u);
  ASSERT_TRUE(eventually([&] { return peer_requests("message").size() == 5; }, kStepTimeout));
  EXPECT_EQ(peer_requests("message").back(), "Und das Wetter?");
  ASSERT_TRUE(eventually([&] { return shown("[data-testid=voice-log]").ends_with("Claude: Sonnig."); }, kStepTimeout))
      << text_of("[data-testid=voice-log]");
  EXPECT_TRUE(eventually([&] { return spoken().ends_with("Sonnig.\n"); }, kStepTimeout)) << spoken();
  EXPECT_EQ(spoken().find("lange"), std::string::npos) << spoken();

  // Loud input during the spoken answer interrupts it.
  ASSERT_TRUE(wait_state("speaking"));
  mic("loud(true)");
  ASSERT_TRUE(wait_state("listening"));

  // Leaving the tab ends the conversation: the microphone and the audio context are released.
  EXPECT_EQ(mic("liveTracks()"), 1);
  click_text("[role=tab]", "Context");
  EXPECT_TRUE(eventually([&] { return mic("liveTracks()") == 0 && mic("openContexts()") == 0; }, kStepTimeout));
  EXPECT_EQ(mic("streams()"), 1);
}

TEST_F(Voice, AListeningPhaseThatRecordedNothingListensOn) {
  install_speech_tools();
  install_daemon();
  write_script({{"message:Hallo?", answer("h1", "Hallo.", true)}});
  launch();
  open_voice_tab();
  install_microphone();

  // The first phase ends in silence with no data: the panel listens again with a new recorder.
  mic("emptyRecorders = 1");
  click("[data-testid=voice-main]");
  ASSERT_TRUE(wait_state("listening")) << text_of("[data-testid=voice-panel]");
  ASSERT_TRUE(eventually([&] { return mic("recorders") == 2; }, kStepTimeout)) << mic("recorders") << state();
  EXPECT_EQ(state(), "listening");
  EXPECT_TRUE(whisper_calls().empty());

  // The new phase hears and hands its utterance on as usual.
  say_next("Hallo?");
  mic("loud(true)");
  wait_for_audio();
  ASSERT_TRUE(eventually([&] { return meter_full(); }, kStepTimeout)) << meter_report();
  mic("loud(false)");
  EXPECT_TRUE(eventually([&] { return shown("[data-testid=voice-log]").ends_with("Claude: Hallo."); }, kStepTimeout))
      << text_of("[data-testid=voice-panel]") << app_output();
  click("[data-testid=voice-main]");
  EXPECT_TRUE(eventually([&] { return mic("liveTracks()") == 0 && mic("openContexts()") == 0; }, kStepTimeout));
}

TEST_F(Voice, AFirstSpokenTurnOnAFreshStartGetsASessionAndIsStored) {
  install_speech_tools();
  install_daemon();
  write_script({{"message:Hallo Stimme", answer("f1", "Gesprochene Antwort.", true)}});
  launch();
  EXPECT_TRUE(ok("get_active_session").is_null());
  ASSERT_NO_FATAL_FAILURE(start_listening());
  ASSERT_TRUE(eventually(
      [&] {
        return driver_->execute(
                   "return parseFloat(document.querySelector('[data-testid=voice-meter] .level').style.width) >= 100;") ==
               true;
      },
      kStepTimeout))
      << state();
  say_next("Hallo Stimme");
  mic("loud(false)");
  ASSERT_TRUE(eventually([&] { return shown("[data-testid=voice-log]").ends_with("Claude: Gesprochene Antwort."); },
                         kStepTimeout))
      << text_of("[data-testid=voice-panel]") << app_output();

  // The turn made the session, as a first typed message does, and both messages are stored in it.
  Json session = ok("get_active_session");
  ASSERT_TRUE(session.is_object()) << session;
  EXPECT_TRUE(wait_text(".session-item.active", "Session "));
  std::vector<std::string> rows;
  ASSERT_TRUE(eventually(
      [&] {
        rows.clear();
        for (const Json& m : ok("load_messages", {{"sessionId", session["id"]}}))
          rows.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
        return rows.size() == 2;
      },
      kStepTimeout))
      << ::testing::PrintToString(rows);
  EXPECT_EQ(rows, (std::vector<std::string>{"user:Hallo Stimme", "assistant:Gesprochene Antwort."}));
  shoot_both("first-turn-stored");
  click("[data-testid=voice-main]");
  EXPECT_TRUE(eventually([&] { return mic("liveTracks()") == 0 && mic("openContexts()") == 0; }, kStepTimeout));
}

// A spoken turn and a typed question wait together for a running answer: each goes out in its
// turn, each answer stands under its own question, and only the spoken turn's answer is spoken.
TEST_F(Voice, ASpokenTurnAndATypedQuestionWaitingTogetherEachGetTheirOwnAnswer) {
  install_speech_tools();
  install_daemon();
  write_script({{"message:Lange Aufgabe", answer("l1", "Ich arbeite lange daran.", false)},
                {"message:e2e-l1", finish("l1")},
                {"message:Getippte Frage", answer("t1", "Getippte Antwort.", true)},
                {"message:Und das Wetter?", answer("v1", "Sonnig.", true)}});
  launch();
  ASSERT_NO_FATAL_FAILURE(start_listening());
  wait_for_audio();
  ASSERT_TRUE(eventually([&] { return meter_full(); }, kStepTimeout)) << meter_report();

  // A typed question runs, a second typed one waits, then the spoken turn waits behind it.
  type("[data-testid=chat-input]", "Lange Aufgabe" + kEnter);
  ASSERT_TRUE(wait_text(".message.assistant", "Ich arbeite lange daran.")) << app_output();
  type("[data-testid=chat-input]", "Getippte Frage" + kEnter);
  ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "1 Nachricht in der Queue")) << text_of(".chat-panel");
  say_next("Und das Wetter?");
  mic("loud(false)");
  ASSERT_TRUE(wait_text("[data-testid=queue-pill]", "2 Nachrichten in der Queue"))
      << text_of(".chat-panel") << app_output();
  ASSERT_TRUE(wait_state("waiting"));
  EXPECT_EQ(peer_requests("message"), (std::vector<std::string>{"Lange Aufgabe"}));

  EXPECT_EQ(driver_->invoke("send_message", {{"message", "e2e-l1"}}).count("ok"), 1u);
  ASSERT_TRUE(eventually([&] { return shown("[data-testid=voice-log]").ends_with("Claude: Sonnig."); }, kStepTimeout))
      << text_of("[data-testid=voice-log]") << app_output();
  EXPECT_TRUE(eventually([&] { return spoken() == "Sonnig.\n"; }, kStepTimeout)) << spoken();
  EXPECT_EQ(peer_requests("message"),
            (std::vector<std::string>{"Lange Aufgabe", "e2e-l1", "Getippte Frage", "Und das Wetter?"}));
  Json log = driver_->execute(
      "return [...document.querySelectorAll('[data-testid=voice-log] li')].map(e => e.innerText.replace(/\\s+/g, ' ').replace(/^\\d\\d:\\d\\d /, 'HH:MM '));");
  EXPECT_EQ(log, Json::array({"HH:MM Du: Und das Wetter?", "HH:MM Claude: Sonnig."}));

  // The chat and the session: each answer under its own question, in order.
  const std::vector<std::string> all = {"user:Lange Aufgabe",   "assistant:Ich arbeite lange daran.",
                                        "user:Getippte Frage",  "assistant:Getippte Antwort.",
                                        "user:Und das Wetter?", "assistant:Sonnig."};
  auto chat = [&] {
    Json rows = driver_->execute(R"JS(
      return Array.from(document.querySelectorAll('.message-list .message[data-role]')).map(function (m) {
        var body = m.querySelector('.message-content');
        return m.dataset.role + ':' + (body ? body.textContent.trim() : '');
      });)JS");
    return rows.get<std::vector<std::string>>();
  };
  EXPECT_TRUE(eventually([&] { return chat() == all; }, kStepTimeout)) << ::testing::PrintToString(chat());
  const Json session = ok("get_active_session");
  ASSERT_TRUE(session.is_object()) << session;
  std::vector<std::string> rows;
  EXPECT_TRUE(eventually(
      [&] {
        rows.clear();
        for (const Json& m : ok("load_messages", {{"sessionId", session["id"]}}))
          rows.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
        return rows == all;
      },
      kStepTimeout))
      << ::testing::PrintToString(rows);
  shoot_both("spoken-and-typed-waiting");
  click("[data-testid=voice-main]");
  EXPECT_TRUE(eventually([&] { return mic("liveTracks()") == 0 && mic("openContexts()") == 0; }, kStepTimeout));
}

}  // namespace
