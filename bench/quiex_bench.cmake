# The freeze window of quiex SUSPEND2000 -> RESUME2000 through the service's
# spawn commands, against the simulated database server.
if(TARGET quiex_bench)
  target_link_libraries(quiex_bench PRIVATE zov_scripts zov_quiex_test_support)
  add_dependencies(quiex_bench quiex dbserver)
endif()
