#include "platform/sysinfo/graphics/gl_query.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

namespace {

// Whether this machine's EGL offers Mesa's surfaceless platform with a working driver at all;
// the query under test cannot do anything without it.
bool SurfacelessEglAvailable() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr || std::strstr(client, "EGL_MESA_platform_surfaceless") == nullptr) return false;
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return false;
  const bool initialised = eglInitialize(display, nullptr, nullptr) == EGL_TRUE;
  if (initialised) eglTerminate(display);
  eglReleaseThread();
  return initialised;
}

TEST(GlQueryTest, AsksTheRealDriverWithoutASurface) {
  if (!SurfacelessEglAvailable()) {
    GTEST_SKIP() << "EGL is unavailable here: no Mesa surfaceless platform (install libegl-mesa0 and "
                    "libgl1-mesa-dri, see scripts/install-deps)";
  }
  // Twice: the display is terminated after each query and must come back for the next.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::optional<platform::sysinfo::GlContextInfo> info = platform::sysinfo::QueryGlContextInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->vendor.empty());
    EXPECT_FALSE(info->renderer.empty());
    ASSERT_FALSE(info->version.empty());
    EXPECT_TRUE(info->version[0] >= '1' && info->version[0] <= '9') << info->version;
    // Mesa creates core-profile contexts of at least 3.2 with every driver, llvmpipe included.
    ASSERT_TRUE(info->core_version.has_value());
    const std::set<std::pair<int, int>> probed = {{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2},
                                                  {4, 1}, {4, 0}, {3, 3}, {3, 2}};
    EXPECT_TRUE(probed.count({info->core_version->major, info->core_version->minor}));
    RecordProperty("renderer", info->renderer);
  }
}

}  // namespace
