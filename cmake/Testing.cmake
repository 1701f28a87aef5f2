# GoogleTest from its sources, so the same tests build natively and for Windows.
set(PELLUCINE_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")

function(pellucine_use_googletest)
  if(NOT TARGET gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${PELLUCINE_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
endfunction()

# Natively every test case is its own CTest entry; under wine a whole program
# is one entry, since starting wine per case would cost more than the tests.
function(pellucine_add_gtest target)
  target_link_libraries(${target} PRIVATE gtest_main)
  if(CMAKE_CROSSCOMPILING)
    if(PELLUCINE_TARGET_I386)
      set(runner wine32)
    else()
      set(runner wine64)
    endif()
    add_test(NAME ${target}.${runner} COMMAND ${target})
  else()
    include(GoogleTest)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
