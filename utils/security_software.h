#pragma once

#include <string>
#include <vector>

// The security-software class: which of five known security products are installed, one
// decimal digit per product (0 to 11111). The store client computes it and keeps it in the
// machine-wide REG_QWORD "SecuritySoftwareType" under the client key; every other process only
// reads it.
namespace utils {

// The stored class, read once it exists and kept for the life of the process; 0 while none is
// stored. In the store client (an executable whose name contains "DuroviraZuraz", ASCII case
// ignored) the first call also starts the one thread per process that computes and stores it.
int GetSecuritySoftwareType();

// Computes the class from the installed products and stores it. When the products cannot be
// listed nothing is stored, so an earlier class stays.
void UpdateSecuritySoftwareType();

// Appends the display names of the installed antivirus products (CurrentSecurityCenter). False
// when they could not be listed.
bool QueryAntivirusProducts(std::vector<std::wstring>& display_names);

}  // namespace utils
