#pragma once
// Tests that need a display: a private Xvfb and a sandbox home; skipped where Xvfb is missing.
#include <gtest/gtest.h>

#include <memory>

#include "e2e_support.h"

namespace e2e {

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (find_program("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
  }
  // For subclasses that go on after SetUp(): whether the display is there to use.
  bool display_ready() const { return xvfb_ && xvfb_->ok() && !IsSkipped() && !HasFatalFailure(); }

  std::unique_ptr<Xvfb> xvfb_;
  Sandbox sandbox_;
};

}  // namespace e2e
