# Bit-exact double arithmetic on every target: every operation rounded by
# itself, in source order, in SSE2 registers (never the x87 unit, whose wider
# registers change results).
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
  set(PELLUCINE_TARGET_I386 ON)
  # Hosts built with other compilers call with a 4-byte aligned stack, while
  # gcc assumes 16 for SSE spills: realign on entry.
  add_compile_options(-msse2 -mfpmath=sse -mstackrealign)
endif()

if(WIN32)
  # The DLLs and test programs must need nothing beyond KERNEL32 and the C runtime.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()
