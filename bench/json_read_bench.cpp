// The strict JSON reader against nlohmann's own tree parse of the same text in the same run, into
// its std::map objects (its ordered objects look every key up one by one, which is no floor): the
// depth bound, the rule for repeated keys and the kept member order are what the ratio measures.
//
// Shapes: an update manifest with 80,000 extra keys (about 0.8 MB), an array of objects that
// each gain a member after a deep one (every growth of an object would copy what it holds), and
// an ordinary document of bridge events (about 1 MB). The goal is a ratio of at most 3 for each.
//
// The readers' worst cases, each against the plain parse of the same text too: a manifest whose
// 37,000 objects under one 200,000-byte key each repeat a key (noted per object), 2,000 lists
// nested as deep as the bound allows, a bridge line with 160,000 members of its own (the bridge
// reader's one pass), and one member read out of a CLI configuration of about 20 MB; and an error
// text of 16 MiB of NULs made fit for the page, against making the same text valid UTF-8 alone.
// Each of them is linear: a ratio that grows with the size is a fault.
//
// Paired rounds after one unrecorded round, the two readers taking turns going first; the ratio
// measured time / baseline time per round and as min / median / max.
// Run by hand (not part of CI):  build/bench/bench_json_read [rounds]   (default 5)
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bridge/protocol.h"
#include "util/json_read.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string many_keys() {
  std::string s = R"({"version":"20991231-2359","filename":"T.AppImage","sha256":"ab")";
  for (int i = 0; i < 80000; ++i) s += ",\"k" + std::to_string(i) + "\":0";
  return s + "}";
}

// {"a":{"a":...{}...,"b":0},"b":0}: each object gains "b" after its deep member "a".
std::string growing_towers() {
  const int depth = 200;
  std::string tower;
  for (int i = 0; i < depth; ++i) tower += R"({"a":)";
  tower += "{}";
  for (int i = 0; i < depth; ++i) tower += R"(,"b":0})";
  std::string s = "[";
  for (int i = 0; i < 300; ++i) s += (i ? "," : "") + tower;
  return s + "]";
}

std::string bridge_events() {
  std::string s = "[";
  for (int i = 0; i < 4000; ++i) {
    s += (i ? "," : "");
    s += R"({"type":"event","event":"tool-end","payload":{"id":"toolu_)" + std::to_string(i) +
         R"(","tool":"Bash","success":true,"input":{"command":"ls -la /srv","timeout":120000},)"
         R"("result":{"stdout":"total 48\ndrwxr-xr-x  5 root root 4096 .\n","stderr":"","code":0},)"
         R"("usage":{"input_tokens":1234,"output_tokens":56,"cache":[1,2,3,4.5,null,false]}}})";
  }
  return s + "]";
}

// Every object under one long key repeats a key of its own.
std::string duplicate_keys() {
  std::string s = R"({"version":"1","filename":"a","sha256":"b",")" + std::string(200000, 'K') + R"(":[)";
  for (int i = 0; i < 37000; ++i) s += (i ? "," : "") + std::string(R"({"a":1,"a":1})");
  return s + "]}";
}

std::string deep_nesting() {
  const std::string deep = std::string(255, '[') + "1" + std::string(255, ']');
  std::string s = "[";
  for (int i = 0; i < 2000; ++i) s += (i ? "," : "") + deep;
  return s + "]";
}

std::string many_members_line() {
  std::string s = R"({"type":"event","event":"text","payload":{"text":"viele"})";
  for (int i = 0; i < 160000; ++i) s += ",\"m" + std::to_string(i) + "\":0";
  return s + "}";
}

// A CLI configuration: its servers after a long history.
std::string cli_config() {
  std::string s = R"({"projects":{)";
  for (int p = 0; s.size() < (std::size_t{20} << 20); ++p) {
    s += (p ? ",\"/home/u/p" : "\"/home/u/p") + std::to_string(p) + R"(":{"history":[)";
    for (int h = 0; h < 200; ++h) s += (h ? "," : "") + std::string(R"({"display":"Befehl","pastedContents":{}})");
    s += "]}";
  }
  return s + R"(},"mcpServers":{"fs":{"command":"npx","args":["-y"]}}})";
}

double seconds(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  using Reading = std::function<std::size_t(const std::string&)>;
  const Reading strict = [](const std::string& t) { return tandrel::json_read::read(t, {}).size(); };
  const Reading plain = [](const std::string& t) { return nlohmann::json::parse(t).size(); };
  struct Shape {
    const char* name;
    std::string text;
    Reading measured, baseline;
  } shapes[] = {
      {"many keys", many_keys(), strict, plain},
      {"growing towers", growing_towers(), strict, plain},
      {"bridge events", bridge_events(), strict, plain},
      {"duplicate keys", duplicate_keys(),
       [](const std::string& t) {
         std::vector<tandrel::strict_json::DuplicateKey> noted;
         return tandrel::strict_json::parse(t, noted).size() + noted.size();
       },
       plain},
      {"deep nesting", deep_nesting(), strict, plain},
      {"many members", many_members_line(),
       [](const std::string& t) {
         bool valid_json = false;
         return static_cast<std::size_t>(tandrel::read_bridge_event_quickly(t, valid_json).has_value());
       },
       plain},
      {"one member", cli_config(),
       [](const std::string& t) { return tandrel::json_read::read_member(t, "mcpServers")->size(); }, plain},
      {"many NULs", std::string(std::size_t{16} << 20, '\0'),
       [](const std::string& t) { return tandrel::text::to_utf8_c_string_lossy(t).size(); },
       [](const std::string& t) { return tandrel::text::to_utf8_lossy(t).size(); }},
  };
  for (const auto& shape : shapes) {
    // The sizes are summed so that no reading can be left out.
    std::size_t sink = 0;
    auto measured = [&] { sink += shape.measured(shape.text); };
    auto baseline = [&] { sink += shape.baseline(shape.text); };
    measured();
    baseline();
    std::vector<double> ratios;
    double measured_total = 0, baseline_total = 0;
    for (int r = 0; r < rounds; ++r) {
      double m, b;
      if (r % 2) {
        b = seconds(baseline);
        m = seconds(measured);
      } else {
        m = seconds(measured);
        b = seconds(baseline);
      }
      measured_total += m;
      baseline_total += b;
      ratios.push_back(m / b);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-15s %9zu bytes  measured %8.4f s  baseline %8.4f s  ratio min %.2f  median %.2f  max %.2f\n",
                shape.name, shape.text.size(), measured_total / rounds, baseline_total / rounds, ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
    if (sink == 0) std::printf("(nothing read)\n");
  }
}
