# cmake --install: the programs in bin/, the chart module of korven-classify --plot in
# lib/korven/, EARTH.ICO in share/korven/, the globe in the hicolor icon theme, a desktop menu
# entry that starts KORVEN in share/korven/ (it reads EARTH.ICO from its working directory),
# AppStream metainfo, the two man pages and, in share/doc/korven/fonts/, the licence of the
# fonts compiled into the programs. Nothing here needs a tool beyond CMake, so a build
# from ./run's packages installs everything.
#
# Uninstalling: `xargs -d '\n' rm -f -- < BUILD/install_manifest.txt` (cmake --install writes the
# list of what it installed there).

# The one place the release is dated: the metainfo's release and the man pages.
set(KORVEN_RELEASE_DATE 2026-12-23)
set(KORVEN_APP_ID org.example.korven)
set(KORVEN_DATADIR ${CMAKE_INSTALL_DATADIR}/korven)

if(TARGET korven-classify)
  install(TARGETS korven-classify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(TARGET korven-classify-plot)
    install(TARGETS korven-classify-plot LIBRARY DESTINATION ${KORVEN_PLOT_MODULE_DIR})
  else()
    set(KORVEN_PLOT_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/korven)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/korven-classify.1.in
    ${CMAKE_BINARY_DIR}/man/korven-classify.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/korven-classify.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Both korven and the chart module carry the Liberation fonts they draw with; their licence
# goes with them.
if(KORVEN_WITH_QT)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/fonts/README
    ${PROJECT_SOURCE_DIR}/resources/fonts/LICENSE ${PROJECT_SOURCE_DIR}/resources/fonts/COPYING
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/fonts)
endif()

if(KORVEN_WITH_QT AND TARGET korven)
  install(TARGETS korven RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/resources/EARTH.ICO DESTINATION ${KORVEN_DATADIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

  configure_file(${PROJECT_SOURCE_DIR}/docs/man/korven.1.in ${CMAKE_BINARY_DIR}/man/korven.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/korven.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  configure_file(${PROJECT_SOURCE_DIR}/resources/${KORVEN_APP_ID}.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/${KORVEN_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${KORVEN_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The entry names absolute paths, so it is written when installing: `cmake --install --prefix`
  # may choose another prefix than the one configured.
  set(korven_desktop ${CMAKE_BINARY_DIR}/${KORVEN_APP_ID}.desktop)
  install(CODE "
    set(KORVEN_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(KORVEN_INSTALL_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${KORVEN_DATADIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/resources/${KORVEN_APP_ID}.desktop.in\" \"${korven_desktop}\" @ONLY)
  ")
  install(FILES ${korven_desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
