# Warnings apply to the project's own targets only, through this interface library.
add_library(pavo_warnings INTERFACE)
target_compile_options(pavo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
  -Werror=return-type)
if(PAVO_WERROR)
  target_compile_options(pavo_warnings INTERFACE -Werror)
endif()
