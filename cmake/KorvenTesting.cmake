include(GoogleTest)
find_package(GTest REQUIRED)

# A test binary of plain C++ code: no Qt, runs under the sanitizers too.
function(korven_plain_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE korven_core GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE KORVEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS plain)
endfunction()

# A test binary that needs Qt: one QApplication per process, offscreen unless told otherwise.
# Without Qt (sanitizer and fuzz builds) such tests are simply not built.
function(korven_qt_test name)
  if(NOT KORVEN_WITH_QT)
    return()
  endif()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE korven_test_support korven_ui GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE KORVEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS qt ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
