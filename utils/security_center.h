#pragma once

#include <memory>
#include <string>
#include <vector>

namespace utils {

// The system's register of installed antivirus products (Windows Security Center). Linux keeps
// no such register: the source of this build answers that no product is installed.
class SecurityCenter {
 public:
  virtual ~SecurityCenter() = default;

  // Appends the display names of the installed antivirus products, in the register's order.
  // False when the register could not be asked.
  virtual bool ListAntivirusProducts(std::vector<std::wstring>& display_names) = 0;
};

// The source in use: the system's, unless a test has replaced it.
std::shared_ptr<SecurityCenter> CurrentSecurityCenter();

// Replaces the source (tests); nullptr goes back to the system's.
void SetSecurityCenterForTesting(std::shared_ptr<SecurityCenter> source);

}  // namespace utils
