# Install step: lets the installed ident-server bind TCP port 113 without running the GUI as root.
# Expects IDENT_SERVER_BINARY (the installed program, without DESTDIR) to be set by the caller.

set(binary "$ENV{DESTDIR}${IDENT_SERVER_BINARY}")
set(command "setcap cap_net_bind_service=+ep ${IDENT_SERVER_BINARY}")
set(otherwise
    "  Without it the server can only listen on port 113 when run as root, or after\n"
    "  sudo sysctl net.ipv4.ip_unprivileged_port_start=113 (see README.md).")

if(NOT "$ENV{DESTDIR}" STREQUAL "")
  # A staged install (packaging): the capability would not survive the copy to the
  # target system, so the package's postinst grants it there.
  message(STATUS "ident-server: staged install (DESTDIR), port 113 capability not granted here.\n"
                 "  On the target system run as root: ${command} (the Debian package's postinst does)")
  return()
endif()

if(NOT EXISTS "${binary}")
  message(NOTICE "ident-server: ${binary} is not installed, no capability to grant")
  return()
endif()

find_program(IDENT_SETCAP setcap PATHS /usr/sbin /sbin NO_CACHE)
if(NOT IDENT_SETCAP)
  message(NOTICE "ident-server: setcap not found (Debian package libcap2-bin), port 113 capability not granted.\n"
                 "  Install it and run as root: ${command}\n" ${otherwise})
  return()
endif()

execute_process(COMMAND "${IDENT_SETCAP}" cap_net_bind_service=+ep "${binary}"
                RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
if(result EQUAL 0)
  message(STATUS "ident-server: granted cap_net_bind_service, it may listen on port 113 as any user")
else()
  string(STRIP "${error}" error)
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    set(error "not root: ${error}")
  endif()
  message(NOTICE "ident-server: could not grant the port 113 capability (${error}).\n"
                 "  Run as root: ${command}\n" ${otherwise})
endif()
