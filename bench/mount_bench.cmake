# A mount and a dismount on simulated mount hosts at the real time scale,
# with the real zovfs for the rescans.
if(TARGET mount_bench)
  target_link_libraries(mount_bench PRIVATE zov_volumes zov_test_support)
  add_dependencies(mount_bench zovfs)
endif()
