// main() of a test program that runs in the hidraw world (hidraw_world.h):
// the world first, then the tests.
#include <gtest/gtest.h>

#include "tests/support/hidraw_world.h"

int main(int argc, char **argv) {
  kr460::testsupport::EnterHidrawWorld(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
