# The extension module domainsuffix._lookup.
find_package(Python 3.11 REQUIRED COMPONENTS Interpreter Development.Module)

# Call handling and the query operations, shared by every module of the package.
add_library(domainsuffix_boundary STATIC
  src/lib/queries.cpp)
target_link_libraries(domainsuffix_boundary PUBLIC domainsuffix_core Python::Module)

python_add_library(_lookup MODULE WITH_SOABI src/lib/module.cpp)
target_link_libraries(_lookup PRIVATE domainsuffix_boundary domainsuffix_builtin_table)
# Only PyInit__lookup leaves the shared object.
target_link_options(_lookup PRIVATE "LINKER:--exclude-libs,ALL")

if(SKBUILD)
  install(TARGETS _lookup LIBRARY DESTINATION domainsuffix)
endif()
