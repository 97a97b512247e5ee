# A storage refresh with 25 clients played in this process, and the
# console's pages while it runs.
if(TARGET refresh_bench)
  target_link_libraries(refresh_bench PRIVATE zov_console zov_test_support)
  target_compile_definitions(refresh_bench PRIVATE ZOV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
