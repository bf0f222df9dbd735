# The layers of the code, enforced by the compiler: every library sees only the folders it may
# use. `ostrel_include_root(<target> <path>...)` makes the target an include root of its own in
# the build tree that holds the named folders or headers of src/ (links, under the same
# relative paths, so includes keep their "module/file.h" spelling), and publishes it to the
# targets that link it. A library then reaches exactly its own folders and those of the
# libraries it links; an include of anything else finds no file and the build stops there.
# (The source file's own folder is searched too, so only a relative "../x/y.h" could get past
# this; we never write those.)
function(ostrel_include_root target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(path ${ARGN})
    set(link ${root}/${path})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(IS_SYMLINK ${link})
      file(REMOVE ${link})
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${path} ${link} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
