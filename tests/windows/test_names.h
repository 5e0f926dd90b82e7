// Names of the Windows test programs' own, one per test and run.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace winmsgtest {

// A name no other test and no other run uses: prefix, this process's ID
// and the running test's name.
inline std::string NameOfThisTest(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/') c = '.';
  return prefix + "_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

}  // namespace winmsgtest
