# tarnvel_core_module(NAME DIR [DEPS target...])
#
# Builds every .cpp directly in DIR into the static library tarnvel_NAME. Headers are included
# from the src/ root ("simd_metrics/kernels.h") and the public ones from include/
# ("tarnvel/detection.h").
function(tarnvel_core_module name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  set(target tarnvel_${name})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src
                                              ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()
