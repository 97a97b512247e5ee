# A whole clone job with quiex around its split, real zov processes at the
# production time scale.
if(TARGET clone_job_bench)
  target_link_libraries(clone_job_bench PRIVATE zov_e2e_support zov_quiex_test_support zov_test_support)
  add_dependencies(clone_job_bench zov sansim quiex dbserver)
endif()
