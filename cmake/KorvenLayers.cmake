# The one-way links held at build time. Every file includes from the repository root, so the
# compiler alone would let chart/ include a window or the rules include the table reader.
# korven_check_includes(), called once every folder has been added, writes for each of our
# targets its files and the targets whose headers it may include (its own, those it links,
# and what those link publicly, through and through), and adds a build step, which every
# target waits for, that reads each file's #include "..." lines (cmake/KorvenIncludeCheck.cmake)
# and fails the build on one that names a header of a target it does not link.
#
# Checked: every target made in a folder of the program (not tests/, bench/ or fuzz/), save
# those with the property KORVEN_INCLUDES_UNCHECKED (a build-time tool that compiles some
# library sources on its own).

function(korven_layer_targets_in dir out)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${sub})
    if(NOT rel MATCHES "^(tests|bench|fuzz)(/|$)")
      korven_layer_targets_in(${sub} more)
      list(APPEND here ${more})
    endif()
  endforeach()
  set(${out} ${here} PARENT_SCOPE)
endfunction()

function(korven_check_includes)
  get_target_property(gathered korven_core SOURCES)
  if(gathered)
    message(FATAL_ERROR "korven_core only gathers the plain libraries; add ${gathered} to the "
      "library of its folder instead (korven_rules, korven_chart, korven_tables, korven_cli...)")
  endif()

  korven_layer_targets_in(${PROJECT_SOURCE_DIR} candidates)
  set(targets "")
  foreach(t IN LISTS candidates)
    get_target_property(type ${t} TYPE)
    get_target_property(unchecked ${t} KORVEN_INCLUDES_UNCHECKED)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
        AND NOT unchecked)
      list(APPEND targets ${t})
    endif()
  endforeach()

  set(content "set(KORVEN_LAYER_ROOT \"${PROJECT_SOURCE_DIR}\")\nset(KORVEN_LAYERS ${targets})\n")
  set(every_file "")
  foreach(t IN LISTS targets)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    set(files "")
    foreach(s IN LISTS sources)
      if(s MATCHES "^\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      cmake_path(NORMAL_PATH s)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${s} in_tree)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${s} generated)
      if(in_tree AND NOT generated AND s MATCHES "\\.(h|cpp)$")
        list(APPEND files ${s})
      endif()
    endforeach()
    list(APPEND every_file ${files})

    # What it links, then what those pass on (a PRIVATE link of a static library is only
    # $<LINK_ONLY:...>, which gives no headers).
    get_target_property(queue ${t} LINK_LIBRARIES)
    if(NOT queue)
      set(queue "")
    endif()
    set(seen "")
    set(may "")
    while(queue)
      list(POP_FRONT queue l)
      if(l MATCHES "^\\$<" OR NOT TARGET ${l} OR l IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${l})
      get_target_property(imported ${l} IMPORTED)
      if(imported)
        continue()
      endif()
      list(APPEND may ${l})
      get_target_property(passed ${l} INTERFACE_LINK_LIBRARIES)
      if(passed)
        list(APPEND queue ${passed})
      endif()
    endwhile()
    string(APPEND content "set(KORVEN_LAYER_${t}_FILES \"${files}\")\n")
    string(APPEND content "set(KORVEN_LAYER_${t}_MAY \"${may}\")\n")
  endforeach()

  set(layers ${PROJECT_BINARY_DIR}/korven_layers.cmake)
  file(CONFIGURE OUTPUT ${layers} CONTENT "${content}" @ONLY)
  set(stamp ${PROJECT_BINARY_DIR}/korven_includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYERS=${layers} -DSTAMP=${stamp}
      -P ${PROJECT_SOURCE_DIR}/cmake/KorvenIncludeCheck.cmake
    DEPENDS ${every_file} ${layers} ${PROJECT_SOURCE_DIR}/cmake/KorvenIncludeCheck.cmake
    COMMENT "Checking that every include follows the links of the libraries"
    VERBATIM)
  add_custom_target(korven_include_check DEPENDS ${stamp})
  foreach(t IN LISTS targets)
    add_dependencies(${t} korven_include_check)
  endforeach()
endfunction()
