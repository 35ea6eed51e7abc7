#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace oem {

// The machine's record of the editions that have been installed on it: the REG_QWORD
// "OemCounter" under the client key of HKEY_LOCAL_MACHINE, one bit per edition. Bits are only
// added. One mark per counter object: the install stage marks the installer's own edition
// ("zuq") once per process on the process's counter, from the install task thread only.
class OemCounter {
 public:
  // The process's counter, built on first use.
  static OemCounter& Instance();

  // A counter of its own (tests); nothing marked yet.
  OemCounter();

  // Adds the bit of edition `name` to "OemCounter" (written only when it changes the value).
  // Only the first call does anything, whatever its name: a name without a bit marks nothing
  // and still uses the one mark up. A value that is missing or not a REG_QWORD counts as 0; a
  // failed write is dropped.
  void Mark(std::string_view name);

 private:
  std::map<std::string, uint64_t, std::less<>> bits_;
  bool marked_ = false;
};

}  // namespace oem
