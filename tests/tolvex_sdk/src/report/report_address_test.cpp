/*
 * Checks ParseReportAddress against a table of texts. A host with a port from 1 to 65535 parses,
 * and a bare host gets port 8081. An empty host, an empty, zero or out-of-range port, and a signed
 * or non-numeric port all give nullopt.
 */
#include "tolvex_sdk/src/report/report_address.h"

#include <gtest/gtest.h>

namespace Tolvex {
namespace {

TEST(ReportAddressTest, ParsesHostAndOptionalPort) {
  const struct {
    const char* text;
    std::optional<ReportAddress> address;
  } cases[] = {
      {"127.0.0.1:40000", ReportAddress{"127.0.0.1", 40000}},
      {"report.zerivivo.invalid", ReportAddress{"report.zerivivo.invalid", 8081}},
      {"host:1", ReportAddress{"host", 1}},
      {"host:65535", ReportAddress{"host", 65535}},
      {"", std::nullopt},
      {":8081", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:80x", std::nullopt},
      {"host:-1", std::nullopt},
  };
  // Streaming the text labels any failing case with its input.
  for (const auto& c : cases) EXPECT_EQ(ParseReportAddress(c.text), c.address) << c.text;
}

}  // namespace
}  // namespace Tolvex
