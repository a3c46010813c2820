// The capture tests' main: each test process runs in a network of its own (private_loopback.h),
// with the loopback addresses the simulated cameras use, before GoogleTest starts anything.
#include <gtest/gtest.h>

#include "tests/video_capture/private_loopback.h"

int main(int argc, char** argv) {
  capture_test::EnterPrivateLoopback({"127.0.0.2", "127.0.0.3"});
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
