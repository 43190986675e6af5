# Optimised builds are hardened as Debian hardens its packages: fortified libc calls, stack
# protection, and relocations resolved at start and then made read-only.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$" AND NOT PAVO_SANITIZE AND NOT PAVO_TSAN
   AND NOT PAVO_FUZZ)
  add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
