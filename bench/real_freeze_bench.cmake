# The freeze window of real PostgreSQL and MariaDB servers through the
# service's spawns of quiex.
if(TARGET real_freeze_bench)
  target_link_libraries(real_freeze_bench PRIVATE zov_scripts zov_quiex_test_support zov_database_server_support)
  add_dependencies(real_freeze_bench quiex sansim)
endif()
