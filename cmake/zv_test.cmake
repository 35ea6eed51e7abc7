# zv_add_test(NAME name SOURCES ... LIBS ... [LOCK resource] [SERIAL])
# A GoogleTest executable that runs inside the test sandbox (tests/support/sandbox_main.cpp):
# its own ZERIVIVO_ROOT and HOME under a fresh temporary folder. LOCK names a resource that is
# shared beyond the sandbox (for example a process name that other tests look for): ctest runs no
# two tests holding the same lock at once. SERIAL: ctest runs each of its tests alone (for tests
# that load the whole machine, which must not slow the others down).
function(zv_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zv_test_support GTest::gtest GTest::gmock)
  zv_use_test_pch(${T_NAME})
  set(lock)
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  if(T_SERIAL)
    list(APPEND lock RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${lock})
endfunction()
