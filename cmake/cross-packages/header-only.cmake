# Debian's header-only libraries for a cross build.  Their own package
# files would put /usr/include on the target compiler's search path, where
# the native C library's headers would shadow the target's.  Instead each
# library gets a folder of its own in the build tree holding nothing but a
# link to its headers.
function(zk_header_only_package target header_dir)
  if(TARGET ${target})
    return()
  endif()
  get_filename_component(name ${header_dir} NAME)
  set(root ${CMAKE_BINARY_DIR}/cross-include/${name})
  if(NOT EXISTS ${root}/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${header_dir} ${root}/${name} SYMBOLIC)
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()

# Single header files of Debian's packages for a cross build: a folder of
# links to them, named in <var>.
function(zk_header_files var name)
  set(root ${CMAKE_BINARY_DIR}/cross-include/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(header ${ARGN})
    get_filename_component(file ${header} NAME)
    if(NOT EXISTS ${root}/${file})
      file(CREATE_LINK ${header} ${root}/${file} SYMBOLIC)
    endif()
  endforeach()
  set(${var} ${root} PARENT_SCOPE)
endfunction()
