# The freeze window of real PostgreSQL and MariaDB servers through the
# service's spawns of quiex, and the split's copy of a 4 GiB image.
if(TARGET real_freeze_bench)
  target_link_libraries(real_freeze_bench PRIVATE zov_scripts zov_quiex_test_support zov_database_server_support zov_sim)
  add_dependencies(real_freeze_bench quiex sansim)
endif()
