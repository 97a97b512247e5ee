# Script generation of a 128-unit job and the interpreter's time per line.
if(TARGET script_bench)
  target_link_libraries(script_bench PRIVATE zov_scripts zov_jobs zov_test_support)
endif()
