# `make install PREFIX=DIR` lays out an installation: DIR/bin/ (programs,
# zov.ini from the sample when none is there, shoThisRules.txt, jobs/),
# DIR/log/ and DIR/html/ (the console's document tree). DESTDIR puts it
# under a staging root. No node key is installed: a node makes its own at
# its first start, so that no package or image carries one for every node.
install(DIRECTORY DESTINATION bin/jobs)
install(DIRECTORY DESTINATION log)
install(DIRECTORY DESTINATION html)
if(EXISTS "${PROJECT_SOURCE_DIR}/data/shoThisRules.txt")
  install(FILES data/shoThisRules.txt DESTINATION bin)
endif()
if(EXISTS "${PROJECT_SOURCE_DIR}/web")
  install(DIRECTORY web/ DESTINATION html)
endif()
install(CODE "
  if(NOT EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zov.ini\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/data/zov.ini.sample\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/bin\"
         RENAME zov.ini)
  endif()
")
