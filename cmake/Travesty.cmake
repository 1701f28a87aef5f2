# "travesty", the C interface to VST3 that Debian's dpf-source package ships
# (scripts/install-deps installs it). Only its headers are used: includes
# take the form "travesty/component.h".
find_path(PELLUCINE_TRAVESTY_DIR travesty/audio_processor.h
  PATHS /usr/share/dpf/distrho/src NO_CMAKE_FIND_ROOT_PATH)
if(NOT PELLUCINE_TRAVESTY_DIR)
  message(FATAL_ERROR "travesty/audio_processor.h not found: install the Debian package "
    "dpf-source (scripts/install-deps) or set PELLUCINE_TRAVESTY_DIR")
endif()
add_library(pellucine_travesty INTERFACE)
target_include_directories(pellucine_travesty SYSTEM INTERFACE ${PELLUCINE_TRAVESTY_DIR})
