# Compile options shared by the whole tree, and the helpers that turn a
# library into module code or a deliverable module.

# Every real calculation is IEEE double: no fused multiply-add anywhere,
# and SSE2 rather than x87 on 32-bit x86.
add_compile_options(-ffp-contract=off)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$" OR ZK_TARGET_WIN32)
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(ZK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz build: every library and module carries the fuzzer's coverage
# instrumentation and both sanitizers; the fuzz programs link libFuzzer
# itself (tests/fuzz).
if(ZK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZK_FUZZ needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings as errors in our own code (targets opt in, third-party code
# stays untouched).
function(zk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wconversion -Wno-sign-conversion -Werror)
endfunction()

# Code that ends up inside a module: no exceptions, no RTTI, nothing
# visible outside the module unless marked.
function(zk_module_code target)
  zk_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
                                           -fvisibility=hidden)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A deliverable: a shared library whose only export is _mod_descrip and
# which needs nothing beyond the C and maths libraries.
function(zk_add_module name source)
  add_library(${name} SHARED ${source})
  zk_module_code(${name})
  target_link_libraries(${name} PRIVATE ${ARGN})
  # Linked as C: the modules use no C++ runtime.
  set_target_properties(${name} PROPERTIES PREFIX "" LINKER_LANGUAGE C
                        LIBRARY_OUTPUT_DIRECTORY ${ZK_MODULE_DIR}
                        RUNTIME_OUTPUT_DIRECTORY ${ZK_MODULE_DIR})
  if(WIN32)
    set_target_properties(${name} PROPERTIES SUFFIX ".p")
    # The .def file names the record as the one export, whatever the
    # source marks; --exclude-all-symbols keeps everything else out.
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/modules/exports.def)
    target_link_options(${name} PRIVATE -static-libgcc -Wl,--exclude-all-symbols)
  else()
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/modules/exports.map
      -Wl,--as-needed
      # Sanitized modules take the sanitizers' runtime from the program.
      $<$<NOT:$<OR:$<BOOL:${ZK_SANITIZE}>,$<BOOL:${ZK_FUZZ}>>>:-Wl,--no-undefined>)
    target_link_libraries(${name} PRIVATE m)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZK_MODULES ${name})
  # The module file alone (stripped in packages); a Windows import library
  # is of no use to anyone and stays out.
  install(TARGETS ${name}
          RUNTIME DESTINATION ${ZK_INSTALL_MODULEDIR}
          LIBRARY DESTINATION ${ZK_INSTALL_MODULEDIR}
          ARCHIVE DESTINATION lib COMPONENT import EXCLUDE_FROM_ALL)
endfunction()
