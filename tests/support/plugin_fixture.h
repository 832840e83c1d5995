// An in-process test of the component's own classes: the test's own folder,
// registry and trace log (on at information level in this process, read back
// through Log() and the other TraceLogReader questions).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/trace.h"
#include "foundation/trace_testing.h"
#include "tests/support/automation.h"
#include "tests/support/environment.h"
#include "tests/support/trace_log.h"
#include "vt_test_plugin_host.h"

namespace vttest {

class PluginTest : public ::testing::Test, public TraceLogReader {
 protected:
  void SetUp() override {
    OpenTestFolder("vt-plugins", &root_);
    InitializeLog(VT_LOG_COMPONENT_RECORDERHUB);
  }

  void TearDown() override {
    TerminateLog();
    CloseTestFolder(root_);
  }

  std::filesystem::path LogLocation() const override { return ToPath(VtTraceLogFilePath()); }

  std::filesystem::path root_;
};

}  // namespace vttest
