# cmake --install: the programs in bin/, the icon file and the menu icon in share/korven/, a
# desktop menu entry that starts KORVEN in share/korven/ (it reads EARTH.ICO from its working
# directory), and a man page for the batch command.
set(KORVEN_DATADIR ${CMAKE_INSTALL_DATADIR}/korven)

if(TARGET korven-classify)
  install(TARGETS korven-classify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET korven-classify-plot)
    install(TARGETS korven-classify-plot LIBRARY DESTINATION ${KORVEN_PLOT_MODULE_DIR})
  endif()

  find_program(HELP2MAN_EXECUTABLE help2man)
  # Sanitizer and fuzzing builds are for testing, not installing: no man page there.
  if(HELP2MAN_EXECUTABLE AND NOT KORVEN_SANITIZE AND NOT KORVEN_FUZZ)
    set(korven_man ${CMAKE_BINARY_DIR}/korven-classify.1)
    add_custom_command(OUTPUT ${korven_man}
      COMMAND ${HELP2MAN_EXECUTABLE} --no-info --no-discard-stderr
        --version-string=${PROJECT_VERSION}
        --name=classify\ soil\ samples\ by\ texture\ in\ bulk
        --output=${korven_man} $<TARGET_FILE:korven-classify>
      DEPENDS korven-classify
      COMMENT "Writing the korven-classify man page from its --help")
    add_custom_target(korven_man_page ALL DEPENDS ${korven_man})
    install(FILES ${korven_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "help2man not found: korven-classify gets no man page")
  endif()
endif()

if(KORVEN_WITH_QT AND TARGET korven)
  install(TARGETS korven RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/resources/EARTH.ICO ${PROJECT_SOURCE_DIR}/resources/korven.png
    DESTINATION ${KORVEN_DATADIR})
  # The entry names absolute paths, so it is written when installing: `cmake --install --prefix`
  # may choose another prefix than the one configured.
  set(korven_desktop ${CMAKE_BINARY_DIR}/korven.desktop)
  install(CODE "
    set(KORVEN_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(KORVEN_INSTALL_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${KORVEN_DATADIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/resources/korven.desktop.in\" \"${korven_desktop}\" @ONLY)
  ")
  install(FILES ${korven_desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
