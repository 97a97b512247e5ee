# The console's HTTP server under 50 concurrent connections.
if(TARGET console_bench)
  target_link_libraries(console_bench PRIVATE zov_console)
  target_compile_definitions(console_bench PRIVATE ZOV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
