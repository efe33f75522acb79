# Installation settings. Each one is fixed when a product is first shipped:
# changing one later makes existing content archives or stored data unreadable.
# They are passed to the code through a generated header that only the code
# which needs them includes; the build never prints their values.

set(QUORIN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${QUORIN_GENERATED_DIR})

# An interface target that every code folder links; it carries the include path
# of the generated headers.
add_library(quorin_settings INTERFACE)
target_include_directories(quorin_settings INTERFACE ${QUORIN_GENERATED_DIR})

# Each group of settings has its own file in cmake/settings/: it declares its
# cache variables (with documented defaults) and generates its header into
# ${QUORIN_GENERATED_DIR} with configure_file.
file(GLOB setting_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/settings/*.cmake)
foreach(f IN LISTS setting_files)
  include(${f})
endforeach()
