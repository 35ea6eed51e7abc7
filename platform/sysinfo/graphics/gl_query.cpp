/*
 * Asks the OpenGL driver for its strings through EGL on the Mesa surfaceless platform, without a
 * window. SurfacelessDisplay owns the initialised display and its EGL version and tears both down
 * on scope exit, so every early return of QueryGlContextInfo cleans up. QueryGlContextInfo binds
 * desktop OpenGL, makes a default context without a configuration current, reads the three GL
 * strings and lets HighestCoreVersion probe core-profile contexts, each made and destroyed at
 * once. The glGetString calls only work between the two eglMakeCurrent calls.
 */
#include "platform/sysinfo/graphics/gl_query.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <array>
#include <string_view>

namespace platform::sysinfo {
namespace {

// Whether the blank-separated extension list holds `name` as a whole word.
bool HasExtension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  // Words are split at single spaces and compared whole: for the list "A B" and the name "B", "A"
  // fails, two characters are dropped, and the last word (no space left) matches.
  while (!rest.empty()) {
    const size_t end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// An initialised surfaceless display, terminated (with the thread's EGL state) on scope exit.
class SurfacelessDisplay {
 public:
  SurfacelessDisplay() {
    // Client extensions are asked with EGL_NO_DISPLAY; a null answer counts as no extension, and
    // the display then stays EGL_NO_DISPLAY.
    if (!HasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) return;
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) return;
    // The display is kept only after a successful initialise, so the destructor terminates only
    // initialised displays.
    if (eglInitialize(display, &major_, &minor_) != EGL_TRUE) return;
    display_ = display;
  }
  ~SurfacelessDisplay() {
    if (display_ != EGL_NO_DISPLAY) eglTerminate(display_);
    // This runs even when no display was made, dropping the thread's EGL state left by the queries
    // above.
    eglReleaseThread();
  }
  SurfacelessDisplay(const SurfacelessDisplay&) = delete;
  SurfacelessDisplay& operator=(const SurfacelessDisplay&) = delete;

  EGLDisplay get() const { return display_; }
  bool HasDisplayExtension(std::string_view name) const {
    return HasExtension(eglQueryString(display_, EGL_EXTENSIONS), name);
  }
  // With EGL 1.4, AtLeast(1, 5) is false since 4 < 5; with 2.0 it is true.
  bool AtLeast(EGLint major, EGLint minor) const { return major_ > major || (major_ == major && minor_ >= minor); }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLint major_ = 0;
  EGLint minor_ = 0;
};

// Contexts are made without a frame-buffer configuration: nothing is ever drawn.
EGLContext CreateContext(EGLDisplay display, const EGLint* attributes) {
  // EGL_NO_CONFIG_KHR needs EGL_KHR_no_config_context, which QueryGlContextInfo checks before any
  // context is made.
  return eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
}

std::optional<GlVersion> HighestCoreVersion(const SurfacelessDisplay& display) {
  // Versioned and profile attributes came with EGL 1.5, or before it with EGL_KHR_create_context.
  if (!display.AtLeast(1, 5) && !display.HasDisplayExtension("EGL_KHR_create_context")) return std::nullopt;
  // Highest first, so the first context that can be created is the answer; 3.2 is the lowest
  // version with a core profile.
  constexpr std::array<GlVersion, 9> kVersions = {{{4, 6}, {4, 5}, {4, 4}, {4, 3}, {4, 2}, {4, 1}, {4, 0}, {3, 3}, {3, 2}}};
  for (const GlVersion& version : kVersions) {
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,       version.major,
                                 EGL_CONTEXT_MINOR_VERSION,       version.minor,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = CreateContext(display.get(), attributes);
    if (context != EGL_NO_CONTEXT) {
      // Probe contexts are never made current, so the default context stays current for the string
      // reads.
      eglDestroyContext(display.get(), context);
      return version;
    }
  }
  return std::nullopt;
}

// Reads a string of the current context.
std::string GlString(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

std::optional<GlContextInfo> QueryGlContextInfo() {
  SurfacelessDisplay display;
  if (display.get() == EGL_NO_DISPLAY) return std::nullopt;
  // Without eglBindAPI, contexts would be OpenGL ES, EGL's default API for the thread.
  if (!display.HasDisplayExtension("EGL_KHR_surfaceless_context") ||
      !display.HasDisplayExtension("EGL_KHR_no_config_context") || eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
    return std::nullopt;
  }

  // Null attributes give a default context.
  EGLContext context = CreateContext(display.get(), nullptr);
  if (context == EGL_NO_CONTEXT) return std::nullopt;
  if (eglMakeCurrent(display.get(), EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
    eglDestroyContext(display.get(), context);
    return std::nullopt;
  }

  GlContextInfo info;
  info.core_version = HighestCoreVersion(display);
  info.vendor = GlString(GL_VENDOR);
  info.renderer = GlString(GL_RENDERER);
  info.version = GlString(GL_VERSION);

  // The context is released from the thread before it is destroyed; the display is terminated by
  // the destructor of `display`.
  eglMakeCurrent(display.get(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display.get(), context);
  return info;
}

}  // namespace platform::sysinfo
