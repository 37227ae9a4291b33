# The layers of the sources (cmake/layers.json) turned into include directories, and the core
# libraries built on them.
#
# Headers are included by their folder ("simd_metrics/kernels.h", "tarnvel/detection.h",
# "support/media.h"). A target does not get src/ as a whole: it gets a directory of its own in
# the build tree holding a link to each project folder its layer may include, and nothing else,
# so a wrong project include fails to compile. FFmpeg's headers sit in the compiler's default
# search path, where only scripts/check_layers.py can keep them to the media rooms.

set(TARNVEL_LAYERS_FILE ${CMAKE_CURRENT_LIST_DIR}/layers.json)
file(READ ${TARNVEL_LAYERS_FILE} TARNVEL_LAYERS)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${TARNVEL_LAYERS_FILE})

# The folders `folder` may include, itself first. A folder outside src/ that it may include (the
# tests' shared helpers) brings the layers that folder's headers use.
function(_tarnvel_layer_folders folder out)
  string(JSON allowed ERROR_VARIABLE missing GET "${TARNVEL_LAYERS}" layers ${folder})
  if(missing)
    message(FATAL_ERROR "${folder} has no layer in ${TARNVEL_LAYERS_FILE}")
  endif()
  set(folders ${folder})
  string(JSON count LENGTH "${allowed}")
  foreach(i RANGE ${count})
    if(i EQUAL count)
      break()
    endif()
    string(JSON below GET "${allowed}" ${i})
    list(APPEND folders ${below})
    if(NOT below MATCHES "^src/" AND NOT below STREQUAL "include")
      _tarnvel_layer_folders(${below} passed_on)
      list(APPEND folders ${passed_on})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# Links `folder` into `root` under its last name; only the listed files of it where the table
# restricts `layer` to those.
function(_tarnvel_link_folder root layer folder)
  get_filename_component(name ${folder} NAME)
  string(JSON only ERROR_VARIABLE unrestricted GET "${TARNVEL_LAYERS}" only_files ${layer}
         ${folder})
  if(unrestricted)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${name} SYMBOLIC)
    return()
  endif()
  file(MAKE_DIRECTORY ${root}/${name})
  string(JSON count LENGTH "${only}")
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON file GET "${only}" ${i})
    get_filename_component(file_name ${file} NAME)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${file} ${root}/${name}/${file_name} SYMBOLIC)
  endforeach()
endfunction()

# tarnvel_layer_includes(TARGET FOLDER): TARGET's sources live in FOLDER (a key of the layer
# table) and may include the project folders its layer allows, and no others.
function(tarnvel_layer_includes target layer)
  string(REPLACE "/" "_" root_name ${layer})
  set(root ${PROJECT_BINARY_DIR}/layer_includes/${root_name})
  _tarnvel_layer_folders(${layer} folders)
  # Each configure run builds a layer's directory afresh, once, for all the targets of that layer.
  get_property(made GLOBAL PROPERTY TARNVEL_LAYER_ROOT_${root_name})
  if(NOT made)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    foreach(folder IN LISTS folders)
      # A layer this checkout does not have (yet) gets no link.
      if((folder MATCHES "^src/" OR folder STREQUAL "tools/cli")
         AND IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
        _tarnvel_link_folder(${root} ${layer} ${folder})
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY TARNVEL_LAYER_ROOT_${root_name} TRUE)
  endif()
  set(directories ${root})
  if("include" IN_LIST folders)
    list(APPEND directories ${PROJECT_SOURCE_DIR}/include)
  endif()
  foreach(folder IN LISTS folders)
    if(folder MATCHES "^tests/cpp/")
      list(APPEND directories ${PROJECT_SOURCE_DIR}/tests/cpp)
      break()
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${directories})
endfunction()

# tarnvel_core_module(NAME DIR [DEPS target...] [PRIVATE_DEPS target...])
#
# Builds every .cpp directly in DIR into the static library tarnvel_NAME, whose sources see the
# folders of DIR's layer. DEPS are the core layers below it, linked by everything that links
# it; PRIVATE_DEPS (FFmpeg, threads) are linked too but lend their headers to it alone.
function(tarnvel_core_module name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  set(target tarnvel_${name})
  add_library(${target} STATIC ${sources})
  tarnvel_layer_includes(${target} ${dir})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()
