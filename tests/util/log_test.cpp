// A failure that is deliberately ignored is logged with its reason, at debug level only.
#include <gtest/gtest.h>

#include <stdexcept>

#include "test_app.h"
#include "util/log.h"

namespace tandrel {
namespace {

TEST(Log, AnIgnoredFailureGoesToStderrWithItsReasonOnlyAtDebugLevel) {
  struct Case {
    const char* debug;  // TANDREL_DEBUG; nullptr: unset
    bool standard;      // a std::exception or something else
    const char* out;
  } cases[] = {
      {nullptr, true, ""},
      {nullptr, false, ""},
      {"1", true, "debug: ignored (the caller tries again): Platte voll\n"},
      {"1", false, "debug: ignored (the caller tries again): (not a std::exception)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.debug ? "debug" : "plain") + (c.standard ? ", std::exception" : ", other"));
    test::ScopedEnv env("TANDREL_DEBUG", c.debug);
    testing::internal::CaptureStderr();
    try {
      if (c.standard) throw std::runtime_error("Platte voll");
      throw 42;
    } catch (...) {
      log::ignored("the caller tries again");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.out);
  }
}

}  // namespace
}  // namespace tandrel
