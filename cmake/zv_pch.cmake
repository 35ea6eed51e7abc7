# Precompiled headers. Parsing gtest, nlohmann-json and fmt again in every source file is a large
# part of a sanitizer build, so two shared precompiled headers serve every target:
# - zv_test_pch (an executable, compiled like the test programs) for every zv_add_test program;
# - zv_library_pch (a static library, compiled like our libraries) for every library of ours.
# A precompiled header is only used when the compile flags match those it was built with (gcc falls
# back to the plain headers otherwise), hence one owner per kind of target.
option(ZV_PRECOMPILED_HEADERS "Share precompiled headers between targets" ON)

# fmt is always the shared libfmt here. Its targets define FMT_SHARED only for those that link it,
# and a precompiled header is refused where that definition differs, so every file gets it.
add_compile_definitions(FMT_SHARED)
# Likewise -pthread, which defines _REENTRANT: glib's compile flags bring it to the targets that use
# glib, so every file gets it (every program here is multi-threaded anyway).
add_compile_options(-pthread)

if(ZV_PRECOMPILED_HEADERS)
  add_executable(zv_test_pch ${CMAKE_SOURCE_DIR}/cmake/pch/executable_anchor.cpp)
  target_link_libraries(zv_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(zv_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/test_pch.h)

  add_library(zv_library_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch/library_anchor.cpp)
  target_link_libraries(zv_library_pch PRIVATE nlohmann_json::nlohmann_json fmt::fmt)
  target_precompile_headers(zv_library_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/library_pch.h)
endif()

# zv_use_test_pch(target): the test program `target` reuses the tests' precompiled header.
function(zv_use_test_pch target)
  if(ZV_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM zv_test_pch)
  endif()
endfunction()

# Lists every build-system target defined in `dir` and the folders below it.
function(zv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zv_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# zv_use_library_pch(): every library defined so far reuses the libraries' precompiled header.
# Called once, after all folders are added, so a new library needs nothing of its own.
function(zv_use_library_pch)
  if(NOT ZV_PRECOMPILED_HEADERS)
    return()
  endif()
  zv_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$" AND NOT target STREQUAL "zv_library_pch")
      target_precompile_headers(${target} REUSE_FROM zv_library_pch)
    endif()
  endforeach()
endfunction()
