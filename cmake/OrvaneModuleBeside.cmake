# A loadable module that takes the code it shares with its program from the program itself.
#
# The window module and `orvane` are built from the same static libraries. Linked the ordinary way
# the module would hold a second copy of every library the program already holds (and of their
# globals). Instead the module links only the static libraries the program lacks (the window shell,
# GTK and WebKit), leaves the rest undefined, and the program exports exactly those symbols, pulling
# into its own link whatever archive members the module needs (GLib's gmodule asks for the whole
# `--export-dynamic` today; the list keeps the module working without it). `--headless` keeps
# mapping no GTK or WebKit: the program still links none of them. After the program links, a
# check fails the build if the module needs a symbol nothing it loads would define.
#
# orvane_module_beside_program(<module> <program> <program_deps>):
#   <module>        the MODULE library, linked as usual to what it needs
#   <program>       the executable that loads the module
#   <program_deps>  the target whose link closure the program holds

# Every link item reachable from `target`, dependents before their dependencies, without
# duplicates. Aliases are resolved to the targets they name.
function(_orvane_link_closure target out)
  set(order)
  set(seen)
  # Depth-first, post-order: an item is appended once all of its dependencies are.
  function(_orvane_visit item)
    if(TARGET ${item})
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
    endif()
    if(item IN_LIST seen)
      return()
    endif()
    list(APPEND seen ${item})
    set(seen ${seen} PARENT_SCOPE)
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      get_target_property(imported ${item} IMPORTED)
      set(deps)
      if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${item} LINK_LIBRARIES)
        if(direct)
          list(APPEND deps ${direct})
        endif()
      endif()
      get_target_property(iface ${item} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(APPEND deps ${iface})
      endif()
      foreach(dep IN LISTS deps)
        # A static library's private dependencies reach its users as $<LINK_ONLY:...>.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
        if(dep MATCHES "^\\$<" OR dep STREQUAL "")
          continue()
        endif()
        _orvane_visit(${dep})
        set(seen ${seen} PARENT_SCOPE)
        set(order ${order} PARENT_SCOPE)
      endforeach()
    endif()
    list(APPEND order ${item})
    set(order ${order} PARENT_SCOPE)
  endfunction()
  _orvane_visit(${target})
  list(REVERSE order)
  set(${out} ${order} PARENT_SCOPE)
endfunction()

function(_orvane_is_static_archive item out)
  set(result FALSE)
  if(TARGET ${item})
    get_target_property(type ${item} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      set(result TRUE)
    endif()
  elseif(item MATCHES "\\.a$")
    set(result TRUE)
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(orvane_module_beside_program module program program_deps)
  _orvane_link_closure(${program_deps} held)
  # The program's static archives (those CMake can name here): the module takes their code from
  # the program, so its link leaves them out.
  set(held_files)
  foreach(item IN LISTS held)
    _orvane_is_static_archive(${item} archive)
    if(archive AND TARGET ${item})
      list(APPEND held_files $<TARGET_FILE:${item}>)
    elseif(archive)
      list(APPEND held_files ${item})
    endif()
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${module}.imports)
  file(GENERATE OUTPUT ${dir}/held.txt CONTENT "$<JOIN:${held_files},\n>\n")
  # The module is linked as CMake links it, its usage requirements and all, less those archives.
  set_property(TARGET ${module} PROPERTY RULE_LAUNCH_LINK
    "sh ${PROJECT_SOURCE_DIR}/cmake/link_without.sh ${dir}/held.txt --")
  set_property(TARGET ${module} APPEND PROPERTY LINK_DEPENDS ${dir}/held.txt
    ${PROJECT_SOURCE_DIR}/cmake/link_without.sh)

  # What the module leaves undefined that the program's archives define: the program exports
  # these and keeps them in its link.
  set(script ${PROJECT_SOURCE_DIR}/cmake/module_imports.sh)
  add_custom_command(
    OUTPUT ${dir}/exports.list ${dir}/keep.ld
    COMMAND sh ${script} $<TARGET_FILE:${module}> ${dir} ${dir}/held.txt
    DEPENDS ${module} ${script} ${dir}/held.txt
    COMMENT "Listing what ${module} takes from ${program}"
    VERBATIM)
  add_custom_target(${module}_imports DEPENDS ${dir}/exports.list ${dir}/keep.ld)
  add_dependencies(${program} ${module}_imports)
  target_link_options(${program} PRIVATE ${dir}/keep.ld
    -Wl,--export-dynamic-symbol-list=${dir}/exports.list)
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${dir}/exports.list ${dir}/keep.ld)
endfunction()

# orvane_check_module_beside(<program> <module>): after the program links, every symbol the module
# needs is exported by the program or defined by a library the module loads.
function(orvane_check_module_beside program module)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/module_check.sh $<TARGET_FILE:${program}> $<TARGET_FILE:${module}>
    VERBATIM)
endfunction()
