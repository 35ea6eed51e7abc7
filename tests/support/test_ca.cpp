/*
 * Creates the process's test CA once, writes its certificate into the sandbox and points
 * ZERIVIVO_CA_FILE at that file.
 */
#include "tests/support/test_ca.h"

#include <stdlib.h>

#include "tests/support/sandbox.h"

namespace testsupport {

const TestCa& SharedTestCa() {
  static const TestCa ca = [] {
    TestCa made;
    const std::filesystem::path file = SandboxDir() / "test-ca.pem";
    made.WriteCertFile(file);
    setenv("ZERIVIVO_CA_FILE", file.c_str(), 1);
    return made;
  }();
  return ca;
}

const std::filesystem::path& SharedTestCaFile() {
  // The comma operator makes sure the CA, and so its file, exists before the path is returned.
  static const std::filesystem::path file = (SharedTestCa(), SandboxDir() / "test-ca.pem");
  return file;
}

}  // namespace testsupport
