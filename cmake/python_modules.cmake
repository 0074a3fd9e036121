# The extension module domainsuffix._lookup.
set(DOMAINSUFFIX_PYTHON_COMPONENTS Interpreter Development.Module)
if(DOMAINSUFFIX_BUILD_TESTS)
  # The boundary tests embed the interpreter (Python::Python).
  list(APPEND DOMAINSUFFIX_PYTHON_COMPONENTS Development.Embed)
endif()
find_package(Python 3.11 REQUIRED COMPONENTS ${DOMAINSUFFIX_PYTHON_COMPONENTS})

# Call handling and the query operations, shared by every module of the package.
add_library(domainsuffix_boundary STATIC
  src/lib/call.cpp
  src/lib/interned.cpp
  src/lib/internal_failure.cpp
  src/lib/queries.cpp)
target_link_libraries(domainsuffix_boundary PUBLIC domainsuffix_core Python::Module)

python_add_library(_lookup MODULE WITH_SOABI src/lib/module.cpp)
target_link_libraries(_lookup PRIVATE domainsuffix_boundary domainsuffix_builtin_table)
# Only PyInit__lookup leaves the shared object.
target_link_options(_lookup PRIVATE "LINKER:--exclude-libs,ALL")

if(SKBUILD)
  install(TARGETS _lookup LIBRARY DESTINATION domainsuffix)
endif()
