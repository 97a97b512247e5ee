# A whole snapshot job, real zov processes at the production time scale (the
# clone bench's site, bench/job_site.h).
if(TARGET snapshot_job_bench)
  target_link_libraries(snapshot_job_bench PRIVATE zov_e2e_support zov_quiex_test_support zov_test_support)
  add_dependencies(snapshot_job_bench zov sansim quiex dbserver)
endif()
