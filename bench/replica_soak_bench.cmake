# The replica soak: clone jobs under heavy writes of real databases, each
# replica opened and checked (root and loop devices).
if(TARGET replica_soak_bench)
  target_link_libraries(replica_soak_bench PRIVATE zov_replica_soak)
  add_dependencies(replica_soak_bench zov zovfs sansim quiex)
endif()
