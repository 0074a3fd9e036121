# The domainsuffix command (src/program): the usual command lines answered
# by the command line's file loop without the interpreter, the rest handed to
# `python -m domainsuffix`. It links no libpython; it is told the interpreter
# version the package is built for, to find that interpreter.
add_executable(domainsuffix_program
  src/program/command_line.cpp
  src/program/interpreter.cpp
  src/program/main.cpp
  src/program/run.cpp
  src/cli/line_answers.cpp
  src/cli/line_job.cpp
  src/cli/line_stream.cpp
  src/cli/line_team.cpp
  src/cli/line_writer.cpp
  src/columns/cpu_count.cpp)
set_target_properties(domainsuffix_program PROPERTIES OUTPUT_NAME domainsuffix)
target_link_libraries(domainsuffix_program PRIVATE domainsuffix_builtin_table domainsuffix_core)
target_compile_options(domainsuffix_program PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})
target_compile_definitions(domainsuffix_program PRIVATE
  DOMAINSUFFIX_PYTHON_NAME="python${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}")
# libpthread is named for glibc before 2.34, where the thread functions live
# there; libstdc++ goes unless something uses it.
target_link_options(domainsuffix_program PRIVATE "LINKER:--as-needed"
                    "LINKER:--push-state,--no-as-needed,-l:libpthread.so.0,--pop-state")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64"
   AND NOT DOMAINSUFFIX_SANITIZE)
  # Its own entry point, bound to an old __libc_start_main (start_x86_64.cpp).
  target_sources(domainsuffix_program PRIVATE src/program/start_x86_64.cpp)
  set_source_files_properties(src/program/start_x86_64.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)
  target_link_options(domainsuffix_program PRIVATE -nostartfiles)
endif()

# The option reading alone, for the C++ tests.
add_library(domainsuffix_command_line STATIC src/program/command_line.cpp)
target_link_libraries(domainsuffix_command_line PUBLIC domainsuffix_core)
target_compile_options(domainsuffix_command_line PRIVATE ${DOMAINSUFFIX_NO_RUNTIME_FLAGS})

if(SKBUILD)
  # In the wheel's scripts: installed as the domainsuffix command.
  install(TARGETS domainsuffix_program RUNTIME DESTINATION "${SKBUILD_SCRIPTS_DIR}")
endif()
