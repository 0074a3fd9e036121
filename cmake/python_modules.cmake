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
  src/lib/lookup_table.cpp
  src/lib/queries.cpp
  src/lib/suffixes.cpp)
target_link_libraries(domainsuffix_boundary PUBLIC domainsuffix_core Python::Module)
# Only _lookup carries the compiled-in table; the others read its copy
# (table/builtin_table.h, lib/lookup_table.h).
target_compile_definitions(domainsuffix_boundary PRIVATE DOMAINSUFFIX_TABLE_IN_LOOKUP)
target_compile_options(domainsuffix_boundary PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})

python_add_library(_lookup MODULE WITH_SOABI src/lib/module.cpp)
target_link_libraries(_lookup PRIVATE domainsuffix_boundary domainsuffix_builtin_table)
target_compile_options(_lookup PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})
# Only PyInit__lookup leaves the shared object, and libstdc++ is not loaded
# with it when nothing in it is used.
target_link_options(_lookup PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--as-needed")

# explain() and the batch functions, beside _lookup, which keeps exactly its own names.
python_add_library(_extras MODULE WITH_SOABI src/lib/extras_module.cpp)
target_link_libraries(_extras PRIVATE domainsuffix_boundary)
target_compile_options(_extras PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})
target_compile_definitions(_extras PRIVATE DOMAINSUFFIX_TABLE_IN_LOOKUP)
# Only PyInit__extras leaves the shared object; libstdc++ only if used.
target_link_options(_extras PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--as-needed")

# The queries over Arrow string columns: the column reader and the threaded
# job beside the call handling, over the one core.
python_add_library(_columns MODULE WITH_SOABI
  src/columns/answer_column.cpp
  src/columns/answer_export.cpp
  src/columns/column_job.cpp
  src/columns/column_source.cpp
  src/columns/cpu_count.cpp
  src/columns/module.cpp
  src/columns/string_column.cpp
  src/columns/worker_pool.cpp)
target_link_libraries(_columns PRIVATE domainsuffix_boundary)
# Outside link-time optimisation: the pool and the command line's threads
# (here and in the program) bind their thread functions to old symbol versions
# by .symver directives, which only hold in the assembly unit of their calls,
# and the link's partitions need not keep the two together.
set_source_files_properties(src/columns/worker_pool.cpp src/cli/line_stream.cpp
                            src/cli/line_team.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)
target_compile_options(_columns PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})
target_compile_definitions(_columns PRIVATE DOMAINSUFFIX_TABLE_IN_LOOKUP)
# Only PyInit__columns leaves the shared object; libstdc++ only if used.
# libpthread is named for glibc before 2.34, where the thread functions the
# module binds to (worker_pool.cpp) live there and not in libc.
target_link_options(_columns PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--as-needed"
                    "LINKER:--push-state,--no-as-needed,-l:libpthread.so.0,--pop-state")

# The command line's blocks of lines answered into output text, on threads.
python_add_library(_lines MODULE WITH_SOABI
  src/cli/line_answers.cpp
  src/cli/line_job.cpp
  src/cli/line_stream.cpp
  src/cli/line_team.cpp
  src/cli/line_writer.cpp
  src/cli/lines_module.cpp
  src/columns/cpu_count.cpp)
target_link_libraries(_lines PRIVATE domainsuffix_boundary)
target_compile_options(_lines PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})
target_compile_definitions(_lines PRIVATE DOMAINSUFFIX_TABLE_IN_LOOKUP)
target_link_options(_lines PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:--as-needed"
                    "LINKER:--push-state,--no-as-needed,-l:libpthread.so.0,--pop-state")

# SuffixList (src/lists): lists built at run time by the builder, whose
# containers need the C++ runtime. A module of its own, imported only when a
# list is first used, so that importing the package loads no more than
# before. libstdc++ is linked in and hidden by --exclude-libs: the wheel's
# manylinux policy allows no shared libstdc++ this new, and its exceptions
# never meet another copy's. cxx_runtime.cpp keeps out the parts of it that
# need a newer C library than that policy's; the unwinder comes from
# libgcc_s, which the policy allows.
python_add_library(_lists MODULE WITH_SOABI src/lists/module.cpp src/lists/suffix_list.cpp
                   src/lists/list_build.cpp src/lists/list_sources.cpp
                   src/lists/cxx_runtime.cpp)
target_link_libraries(_lists PRIVATE domainsuffix_boundary domainsuffix_builder)
target_compile_options(_lists PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})
target_compile_definitions(_lists PRIVATE DOMAINSUFFIX_TABLE_IN_LOOKUP)
# It throws: it stands in for the runtime's own throwing functions.
set_source_files_properties(src/lists/cxx_runtime.cpp PROPERTIES COMPILE_OPTIONS "-fexceptions")
# The runtime's type information for its exceptions has default visibility
# whatever the flags say: the version script keeps all but PyInit__lists in.
target_link_options(_lists PRIVATE -static-libstdc++ "LINKER:--exclude-libs,ALL" "LINKER:--as-needed"
                    "LINKER:--version-script=${PROJECT_SOURCE_DIR}/src/lists/exports.map")
set_target_properties(_lists PROPERTIES LINK_DEPENDS "${PROJECT_SOURCE_DIR}/src/lists/exports.map")

# domainsuffix/_build_info.py: what `domainsuffix --info` reports, from the generators' runs,
# and the list's upstream date and commit from the .source file beside it.
set(DOMAINSUFFIX_LIST_SOURCE "${DOMAINSUFFIX_LIST}.source")
set(DOMAINSUFFIX_LIST_SOURCE_DEPENDS "")
if(EXISTS "${DOMAINSUFFIX_LIST_SOURCE}")
  set(DOMAINSUFFIX_LIST_SOURCE_DEPENDS "${DOMAINSUFFIX_LIST_SOURCE}")
endif()
set(BUILD_INFO_MODULE "${GENERATED_DIR}/domainsuffix/_build_info.py")
add_custom_command(
  OUTPUT "${BUILD_INFO_MODULE}"
  COMMAND "${CMAKE_COMMAND}" "-DLIST_INFO=${LIST_INFO_MODULE}" "-DCASE_INFO=${CASE_INFO_MODULE}"
          "-DLIST_SOURCE=${DOMAINSUFFIX_LIST_SOURCE}"
          "-DOUTPUT=${BUILD_INFO_MODULE}" -P "${PROJECT_SOURCE_DIR}/cmake/join_build_info.cmake"
  DEPENDS "${LIST_INFO_MODULE}" "${CASE_INFO_MODULE}" "${PROJECT_SOURCE_DIR}/cmake/join_build_info.cmake"
          ${DOMAINSUFFIX_LIST_SOURCE_DEPENDS}
  COMMENT "Writing domainsuffix/_build_info.py"
  VERBATIM)
add_custom_target(domainsuffix_build_info ALL DEPENDS "${BUILD_INFO_MODULE}")

if(SKBUILD)
  install(TARGETS _lookup _extras _columns _lines _lists LIBRARY DESTINATION domainsuffix)
  install(FILES "${BUILD_INFO_MODULE}" DESTINATION domainsuffix)
endif()
