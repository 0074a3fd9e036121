# The extension module domainsuffix._lookup.
set(DOMAINSUFFIX_PYTHON_COMPONENTS Interpreter Development.Module)
if(DOMAINSUFFIX_BUILD_TESTS)
  # The boundary tests embed the interpreter (Python::Python).
  list(APPEND DOMAINSUFFIX_PYTHON_COMPONENTS Development.Embed)
endif()
find_package(Python 3.11 REQUIRED COMPONENTS ${DOMAINSUFFIX_PYTHON_COMPONENTS})

# Call handling and the query operations, shared by every module of the package.
add_library(domainsuffix_boundary STATIC
  src/lib/batch.cpp
  src/lib/call.cpp
  src/lib/explain.cpp
  src/lib/interned.cpp
  src/lib/internal_failure.cpp
  src/lib/queries.cpp)
target_link_libraries(domainsuffix_boundary PUBLIC domainsuffix_core Python::Module)
target_compile_options(domainsuffix_boundary PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})

python_add_library(_lookup MODULE WITH_SOABI src/lib/module.cpp)
target_link_libraries(_lookup PRIVATE domainsuffix_boundary domainsuffix_builtin_table)
target_compile_options(_lookup PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})
# Only PyInit__lookup leaves the shared object, and libstdc++ is not loaded
# with it when nothing in it is used.
target_link_options(_lookup PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--as-needed")

# explain() and the batch functions, beside _lookup, which keeps exactly its own names.
python_add_library(_extras MODULE WITH_SOABI src/lib/extras_module.cpp)
target_link_libraries(_extras PRIVATE domainsuffix_boundary domainsuffix_builtin_table)
target_compile_options(_extras PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})
# Only PyInit__extras leaves the shared object; libstdc++ only if used.
target_link_options(_extras PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--as-needed")

# The queries over Arrow string columns: the column reader and the threaded
# job beside the call handling, over the one core.
python_add_library(_columns MODULE WITH_SOABI
  src/columns/answer_column.cpp
  src/columns/answer_export.cpp
  src/columns/column_job.cpp
  src/columns/column_source.cpp
  src/columns/module.cpp
  src/columns/string_column.cpp
  src/columns/worker_pool.cpp)
target_link_libraries(_columns PRIVATE domainsuffix_boundary domainsuffix_builtin_table)
target_compile_options(_columns PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})
# Only PyInit__columns leaves the shared object; libstdc++ only if used.
# libpthread is named for glibc before 2.34, where the thread functions the
# module binds to (worker_pool.cpp) live there and not in libc.
target_link_options(_columns PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--as-needed"
                    "LINKER:--push-state,--no-as-needed,-l:libpthread.so.0,--pop-state")

# domainsuffix/_build_info.py: what `domainsuffix --info` reports, from the generators' runs.
set(BUILD_INFO_MODULE "${GENERATED_DIR}/domainsuffix/_build_info.py")
add_custom_command(
  OUTPUT "${BUILD_INFO_MODULE}"
  COMMAND "${CMAKE_COMMAND}" "-DLIST_INFO=${LIST_INFO_MODULE}" "-DCASE_INFO=${CASE_INFO_MODULE}"
          "-DOUTPUT=${BUILD_INFO_MODULE}" -P "${PROJECT_SOURCE_DIR}/cmake/join_build_info.cmake"
  DEPENDS "${LIST_INFO_MODULE}" "${CASE_INFO_MODULE}" "${PROJECT_SOURCE_DIR}/cmake/join_build_info.cmake"
  COMMENT "Writing domainsuffix/_build_info.py"
  VERBATIM)
add_custom_target(domainsuffix_build_info ALL DEPENDS "${BUILD_INFO_MODULE}")

if(SKBUILD)
  install(TARGETS _lookup _extras _columns LIBRARY DESTINATION domainsuffix)
  install(FILES "${BUILD_INFO_MODULE}" DESTINATION domainsuffix)
endif()
