# Sanitizer and fuzzing builds. Both instrument every target of the build, so
# the plug-ins under test carry the same checks as the programs that drive them
# (the fuzzing build leaves out the lane arithmetic; see core/CMakeLists.txt).
#
#   PELLUCINE_SANITIZE=address  AddressSanitizer (with LeakSanitizer) and
#                               UndefinedBehaviorSanitizer; any report ends the run
#   PELLUCINE_SANITIZE=thread   ThreadSanitizer
#   PELLUCINE_FUZZ=ON           clang's libFuzzer targets under fuzz/, with
#                               AddressSanitizer and UndefinedBehaviorSanitizer
set(PELLUCINE_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE PELLUCINE_SANITIZE PROPERTY STRINGS "" address thread)
option(PELLUCINE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
set(PELLUCINE_FUZZ_SECONDS 60 CACHE STRING "How long each fuzzer runs as a test")

if(PELLUCINE_SANITIZE STREQUAL "address")
  set(pellucine_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(PELLUCINE_SANITIZE STREQUAL "thread")
  set(pellucine_sanitizer_flags -fsanitize=thread)
elseif(NOT PELLUCINE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PELLUCINE_SANITIZE must be empty, address or thread")
endif()

if(PELLUCINE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PELLUCINE_FUZZ needs clang (libFuzzer)")
  endif()
  if(NOT PELLUCINE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "PELLUCINE_FUZZ brings its own sanitizers; leave PELLUCINE_SANITIZE empty")
  endif()
  # Every object gets the fuzzer's coverage hooks; only the fuzz targets link
  # the fuzzer's own main (fuzz/CMakeLists.txt).
  set(pellucine_sanitizer_flags -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=all)
endif()

if(pellucine_sanitizer_flags)
  add_compile_options(${pellucine_sanitizer_flags} -fno-omit-frame-pointer -g)
  add_link_options(${pellucine_sanitizer_flags})
endif()
if(PELLUCINE_SANITIZE STREQUAL "address")
  # -O1, as AddressSanitizer's authors advise; at -O3 with both sanitizers the
  # lane code alone takes a quarter of an hour to compile. The bits do not
  # depend on the optimisation level.
  add_compile_options(-O1)
endif()
