# The split's copy of a big image, in the simulated array's image store.
if(TARGET split_bench)
  target_link_libraries(split_bench PRIVATE zov_sim zov_test_support)
endif()
