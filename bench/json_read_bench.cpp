// The strict JSON reader against nlohmann's own tree parse of the same text in the same run, into
// its std::map objects (its ordered objects look every key up one by one, which is no floor): the
// depth bound, the rule for repeated keys and the kept member order are what the ratio measures.
//
// Shapes: an update manifest with 80,000 extra keys (about 0.8 MB), an array of objects that
// each gain a member after a deep one (every growth of an object would copy what it holds), and
// an ordinary document of bridge events (about 1 MB). The goal is a ratio of at most 3 for each.
//
// Paired rounds after one unrecorded round, the two readers taking turns going first; the ratio
// strict reader time / plain parse time per round and as min / median / max.
// Run by hand (not part of CI):  build/bench/bench_json_read [rounds]   (default 5)
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "util/json_read.h"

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

double seconds(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  struct Shape {
    const char* name;
    std::string text;
  } shapes[] = {{"many keys", many_keys()}, {"growing towers", growing_towers()}, {"bridge events", bridge_events()}};
  for (const auto& shape : shapes) {
    // The sizes are summed so that no reading can be left out.
    std::size_t sink = 0;
    auto strict = [&] { sink += tandrel::json_read::read(shape.text, {}).size(); };
    auto plain = [&] { sink += nlohmann::json::parse(shape.text).size(); };
    strict();
    plain();
    std::vector<double> ratios;
    double strict_total = 0, plain_total = 0;
    for (int r = 0; r < rounds; ++r) {
      double s, p;
      if (r % 2) {
        p = seconds(plain);
        s = seconds(strict);
      } else {
        s = seconds(strict);
        p = seconds(plain);
      }
      strict_total += s;
      plain_total += p;
      ratios.push_back(s / p);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%-15s %8zu bytes  strict %8.4f s  plain %8.4f s  ratio min %.2f  median %.2f  max %.2f\n", shape.name,
                shape.text.size(), strict_total / rounds, plain_total / rounds, ratios.front(),
                ratios[ratios.size() / 2], ratios.back());
    if (sink == 0) std::printf("(nothing read)\n");
  }
}
