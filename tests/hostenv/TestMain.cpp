// gtest entry of the host environment tests; "--report" makes a copy of the
// executable describe the folder it was started from (ChildReport.h).
#include <gtest/gtest.h>

#include <cstring>

#include "ChildReport.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--report") == 0) return testenv::WriteChildReport();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
