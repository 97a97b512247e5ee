# `make install PREFIX=DIR` lays out an installation: DIR/bin/ (programs,
# zov.ini from the sample when none is there, shoThisRules.txt, jobs/),
# DIR/log/ and DIR/html/ (the console's document tree).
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
  if(NOT EXISTS \"\${CMAKE_INSTALL_PREFIX}/bin/zov.ini\")
    file(INSTALL \"${PROJECT_SOURCE_DIR}/data/zov.ini.sample\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/bin\"
         RENAME zov.ini)
  endif()
")
# The node key that nodes prove to each other before they exchange frames:
# made once, random, readable by its owner only (umask 077 before the file
# exists, so it is never open to others). Every node of a site needs the
# same key: copy the server's bin/zov.key to the clients.
install(CODE "
  set(key_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zov.key\")
  if(NOT EXISTS \"\${key_file}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    execute_process(
      COMMAND sh -c \"umask 077 && od -An -tx1 -N32 /dev/urandom | tr -d ' \\\\n' > \\\"\$1\\\" && echo >> \\\"\$1\\\"\" sh \"\${key_file}\"
      RESULT_VARIABLE key_failed)
    if(key_failed)
      message(FATAL_ERROR \"cannot create \${key_file}\")
    endif()
    message(STATUS \"Created node key: \${key_file}\")
  endif()
")
