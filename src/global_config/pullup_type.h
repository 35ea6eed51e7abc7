#pragma once

#include <cstdint>

// What the installer does with the store client at the end (GlobalConfig::pullup_type holds the
// number).
enum class PullupType : int32_t {
  kNone = 0,    // the store is not started
  kNormal = 1,  // the store is started and shows its window
  kSilent = 2,  // the store is started without showing its window
};
