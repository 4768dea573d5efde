// Test entry of every scenario exe: tests in suites named Child* (Builds/Child* when
// instantiated over the builds) run only in a child process started by RunChild,
// where they get a fresh game start of their own.
#include <gtest/gtest.h>

#include <string>

#include "host_sim.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!host::IsChild()) {
    std::string filter = testing::GTEST_FLAG(filter);
    // Instantiated over the builds, a child suite is named Builds/Child...
    filter += filter.find('-') == std::string::npos ? "-Child*.*:*/Child*.*" : ":Child*.*:*/Child*.*";
    testing::GTEST_FLAG(filter) = filter;
  }
  return RUN_ALL_TESTS();
}
