# Runs while installing: the files that name the installed program's path, made for this
# install's prefix and destination (cmake --install --prefix, or CPack's /usr in its staging
# folder), each in a folder of its own so two installs never share one.
# Set before it runs: PAVO_PACKAGING (this folder), PAVO_GENERATED, PAVO_BINDIR, PAVO_DATADIR,
# PAVO_MANDIR, PAVO_DOCDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(out "${PAVO_GENERATED}/$ENV{DESTDIR}${prefix}")
file(MAKE_DIRECTORY "${out}")
set(PAVO_PROGRAM "${prefix}/${PAVO_BINDIR}/pavo-host")
configure_file("${PAVO_PACKAGING}/pavo-host.desktop.in" "${out}/pavo-host.desktop" @ONLY)
configure_file("${PAVO_PACKAGING}/pavo-host.service.in" "${out}/pavo-host.service" @ONLY)
# Manual pages and changelogs go gzipped, without a name or time in the header.
foreach(text pavo-host.1 changelog)
  execute_process(COMMAND gzip -9nc "${PAVO_PACKAGING}/${text}" OUTPUT_FILE "${out}/${text}.gz"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL DESTINATION "${prefix}/${PAVO_DATADIR}/applications" TYPE FILE
     PERMISSIONS ${readable} FILES "${out}/pavo-host.desktop")
file(INSTALL DESTINATION "${prefix}/lib/systemd/user" TYPE FILE PERMISSIONS ${readable}
     FILES "${out}/pavo-host.service")
file(INSTALL DESTINATION "${prefix}/${PAVO_MANDIR}/man1" TYPE FILE PERMISSIONS ${readable}
     FILES "${out}/pavo-host.1.gz")
file(INSTALL DESTINATION "${prefix}/${PAVO_DOCDIR}" TYPE FILE PERMISSIONS ${readable}
     FILES "${out}/changelog.gz")
