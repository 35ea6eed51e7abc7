// The environment-status report from ReportEnvStatus through the reporting facade, the SDK and
// its transport to the reporting peer, over generated /proc and /sys trees.
#include "src/impl/env_status.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reporting/report_threads.h"
#include "tests/platform/sysinfo/fake_machine.h"
#include "tests/support/report_peer.h"
#include "tests/support/reporting_environment.h"
#include "tests/support/report_peer_key.h"
#include "utils/virtualization.h"

namespace {

using testsupport::DecodedReport;

constexpr std::chrono::seconds kBound{60};  // generous: only a hang reaches it

// The reports are made over a generated machine, in place before anything reads it.
class EnvStatusEnvironment : public testsupport::ReportingEnvironment {
 public:
  void TearDown() override {
    ReportingEnvironment::TearDown();
    machine_.reset();
  }
  testsupport::FakeMachine& machine() { return machine_->machine(); }

 protected:
  void BeforeSettingsRead() override {
    machine_ = std::make_unique<testsupport::CurrentFakeMachine>("env-status");
  }

 private:
  std::unique_ptr<testsupport::CurrentFakeMachine> machine_;
};
EnvStatusEnvironment* const g_reporting = testsupport::ReportingEnvironment::Register(new EnvStatusEnvironment);

std::string Param(const DecodedReport& report, const std::string& key) {
  for (const auto& [name, value] : report.params) {
    if (name == key) return value;
  }
  return "<missing>";
}

// The first report from `source` after the first `skip` received. A report whose answer comes late
// is sent again, so the same report may arrive more than once.
std::optional<DecodedReport> WaitForReportFrom(const std::string& source, size_t skip) {
  for (size_t count = skip + 1; g_reporting->peer().WaitForReceived(count, kBound); ++count) {
    const DecodedReport report = g_reporting->peer().Received()[count - 1];
    if (Param(report, "source") == source) return report;
  }
  return std::nullopt;
}

TEST(EnvStatusReportTest, SixValuesPerProcessorAndTheBoardReadOncePerProcess) {
  g_reporting->machine().WriteSys("class/dmi/id/board_vendor", "Acme Board Ltd.\n");
  const struct {
    const char* name;
    const char* cpuinfo;
    const char* vt_state;
    const char* ept_state;
  } cases[] = {
      {"Intel, EPT among the flags", "processor\t: 0\nflags\t\t: fpu vme vmx ept\n", "1", "1"},
      {"AMD, NPT among the flags", "processor\t: 0\nflags\t\t: fpu svm npt lm\n", "1", "1"},
      {"EPT in the vmx flags line", "processor\t: 0\nflags\t\t: fpu vmx\nvmx flags\t: vnmi ept flexpriority\n", "1",
       "1"},
      {"VMX without EPT", "processor\t: 0\nflags\t\t: fpu vmx\nvmx flags\t: vnmi\n", "1", "0"},
      {"neither", "processor\t: 0\nflags\t\t: fpu sse2 eptx\nmodel name\t: npt ept\n", "0", "0"},
  };
  const size_t earlier = g_reporting->peer().Received().size();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    g_reporting->machine().WriteProc("cpuinfo", c.cpuinfo);
    const std::string source = "RovazivoRevizuzad" + std::to_string(i) + ".exe";
    // Start-up runs the report on a counted thread of the reporting facade.
    ASSERT_TRUE(reporting::ReportThreads::Instance().Start([source] { ReportEnvStatus(source); }));
    const std::optional<DecodedReport> report = WaitForReportFrom(source, earlier);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->error, "");
    EXPECT_EQ(report->event_code, "env_status");
    EXPECT_EQ(Param(*report, "hyperv_state"), std::to_string(utils::GetHypervisorPresent()));
    EXPECT_EQ(Param(*report, "vt_state"), c.vt_state);
    EXPECT_EQ(Param(*report, "vt_support"), std::to_string(utils::GetCpuVtSupport()));
    EXPECT_EQ(Param(*report, "ept_state"), c.ept_state);
    // Asked at the first report only: the changed file is not read again.
    EXPECT_EQ(Param(*report, "base_board_vendor"), "AcmeBoardLtd.");
    g_reporting->machine().WriteSys("class/dmi/id/board_vendor", "Other Maker Inc.\n");
  }
  EXPECT_TRUE(reporting::ReportThreads::Instance().WaitIdle(kBound));
}

}  // namespace
