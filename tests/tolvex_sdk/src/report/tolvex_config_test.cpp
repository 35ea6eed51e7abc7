#include "tolvex_sdk/src/report/tolvex_config.h"

#include <gtest/gtest.h>

namespace Tolvex {
namespace {

// Nothing in this test executable sets the configuration.
TEST(TolvexConfigTest, SdkCopyHoldsTheDefaultsUntilSet) {
  const TolvexConfig& config = SdkConfig();
  EXPECT_EQ(config.app_key, "");
  EXPECT_EQ(config.upload_type, 1);
  EXPECT_EQ(config.extra1, "");
  EXPECT_EQ(config.extra2, "");
  EXPECT_EQ(config.extra3, "");
  EXPECT_FALSE(config.debug);
  EXPECT_EQ(config.db_dir, "");
  EXPECT_TRUE(config.storage_enabled);
  EXPECT_EQ(config.stop_wait_ms, 1000);
}

}  // namespace
}  // namespace Tolvex
