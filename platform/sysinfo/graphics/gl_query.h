#pragma once

#include <optional>
#include <string>

// The OpenGL driver's own description of itself, asked through EGL on Mesa's surfaceless
// platform: no window, no display server.
namespace platform::sysinfo {

struct GlVersion {
  int major = 0;
  int minor = 0;
};

struct GlContextInfo {
  // GL_VENDOR, GL_RENDERER and GL_VERSION of a default (compatibility) context; empty when the
  // driver returns no string.
  std::string vendor;
  std::string renderer;
  std::string version;
  // The highest of 4.6, 4.5, 4.4, 4.3, 4.2, 4.1, 4.0, 3.3 and 3.2 for which a core-profile context
  // can be created; empty when none can (or the driver cannot create versioned contexts).
  std::optional<GlVersion> core_version;
};

// Creates a default OpenGL context without a surface, makes it current on the calling thread,
// reads its strings, probes the core-profile versions and releases everything again. Empty when
// no such context can be made current (no EGL, no surfaceless platform, no desktop OpenGL).
// Not safe to call from two threads at once: the EGL display is shared by the process.
std::optional<GlContextInfo> QueryGlContextInfo();

}  // namespace platform::sysinfo
