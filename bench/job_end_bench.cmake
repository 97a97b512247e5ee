# A stop during a job's remote line and a node lost during it, with real
# zov processes at the production time scale.
if(TARGET job_end_bench)
  target_link_libraries(job_end_bench PRIVATE zov_jobs zov_test_support)
  add_dependencies(job_end_bench zov)
endif()
