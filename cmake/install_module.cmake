# Run by `cmake --install`: puts the modules into the site-packages of the Python that lives in
# the install prefix (a venv's bin/python3), asked now rather than when the build was
# configured, because the build's interpreter may be another version with another folder.
# A prefix without a Python gets the build interpreter's folder, relative to the prefix.
# Set by the install code before this script: tarnvel_module_files (tarnvel_rs and the core it
# loads from its folder), tarnvel_package_modules and tarnvel_package_files (the package's, for
# its folder tarnvel/), tarnvel_module_stub (tarnvel_rs's stub, for its stub package
# tarnvel_rs-stubs/) and tarnvel_fallback_module_dir.

set(prefix_python "")
foreach(candidate bin/python3 bin/python Scripts/python.exe)
  if(EXISTS "${CMAKE_INSTALL_PREFIX}/${candidate}")
    set(prefix_python "${CMAKE_INSTALL_PREFIX}/${candidate}")
    break()
  endif()
endforeach()

set(module_dir "${CMAKE_INSTALL_PREFIX}/${tarnvel_fallback_module_dir}")
if(prefix_python)
  execute_process(
    COMMAND "${prefix_python}" -c
            "import sys, sysconfig; print(sysconfig.get_path('platlib', vars={'platbase': sys.argv[1], 'base': sys.argv[1]}))"
            "${CMAKE_INSTALL_PREFIX}"
    OUTPUT_VARIABLE asked OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(status EQUAL 0 AND NOT asked STREQUAL "")
    set(module_dir "${asked}")
  else()
    message(WARNING "${prefix_python} did not name its site-packages; the module goes to "
                    "${module_dir}")
  endif()
endif()

file(INSTALL DESTINATION "$ENV{DESTDIR}${module_dir}" TYPE MODULE FILES ${tarnvel_module_files})
file(INSTALL DESTINATION "$ENV{DESTDIR}${module_dir}/tarnvel" TYPE MODULE
     FILES ${tarnvel_package_modules})
file(INSTALL DESTINATION "$ENV{DESTDIR}${module_dir}/tarnvel" TYPE FILE
     FILES ${tarnvel_package_files})
file(INSTALL DESTINATION "$ENV{DESTDIR}${module_dir}/tarnvel_rs-stubs" TYPE FILE
     FILES ${tarnvel_module_stub})
