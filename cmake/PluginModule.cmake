# A plug-in binary as hosts load it: a module named exactly OUTPUT_NAME (no
# "lib" prefix) that exports only its entry points, listed in the folder's
# exports.map (Linux) or Pellucine.def (Windows), with every other symbol hidden.
# usage: pellucine_plugin_module(TARGET OUTPUT_NAME name [SUFFIX .ext]
#                                [OUTPUT_DIRECTORY dir] SOURCES source...)
function(pellucine_plugin_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME;SUFFIX;OUTPUT_DIRECTORY" "SOURCES")
  if(WIN32)
    add_library(${target} MODULE ${arg_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/Pellucine.def)
  else()
    set(exports ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
    add_library(${target} MODULE ${arg_SOURCES})
    target_link_options(${target} PRIVATE -Wl,--version-script=${exports} -Wl,--no-undefined)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${exports})
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${arg_OUTPUT_NAME}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(arg_SUFFIX)
    set_target_properties(${target} PROPERTIES SUFFIX ${arg_SUFFIX})
  endif()
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
endfunction()
