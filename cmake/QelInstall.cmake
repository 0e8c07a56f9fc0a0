# make install: the core library with its public headers, a CMake package config and a
# pkg-config file; the modules beside it; the reference host with its parts, manual
# page and completion; the session files of qel serve; the lamps' AppStream metadata.
# Images, layouts and catalogues are compiled in, so none is installed beside.
include(CMakePackageConfigHelpers)

set(QEL_INSTALL_MODULE_DIR "${CMAKE_INSTALL_LIBDIR}/qelintegration/modules")

install(TARGETS qelintegration EXPORT QelIntegrationTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
get_property(QEL_MODULE_TARGETS GLOBAL PROPERTY QEL_MODULE_TARGETS)
install(TARGETS ${QEL_MODULE_TARGETS} LIBRARY DESTINATION ${QEL_INSTALL_MODULE_DIR} COMPONENT runtime)
get_property(QEL_SHARED_PIECES GLOBAL PROPERTY QEL_SHARED_PIECES)
install(TARGETS ${QEL_SHARED_PIECES} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qelintegration COMPONENT runtime
  NAMELINK_SKIP)

install(TARGETS qel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
get_property(QEL_PART_TARGETS GLOBAL PROPERTY QEL_PART_TARGETS)
install(TARGETS ${QEL_PART_TARGETS} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qel COMPONENT host)

# Public headers: what a host includes, kept in their folders ("core/Contact.h"): the
# core's folders and the view base a settings view comes as. The private libraries'
# headers stay out: a host cannot link those libraries.
foreach(folder core core/views platform platform/addressbook)
  file(GLOB headers "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/QelIntegration/${folder} COMPONENT development)
endforeach()

install(EXPORT QelIntegrationTargets NAMESPACE Qel::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelIntegration COMPONENT development)
configure_package_config_file(cmake/QelIntegrationConfig.cmake.in
  "${PROJECT_BINARY_DIR}/QelIntegrationConfig.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelIntegration)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/QelIntegrationConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/QelIntegrationConfig.cmake"
              "${PROJECT_BINARY_DIR}/QelIntegrationConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelIntegration COMPONENT development)

# The prefix as seen from the installed .pc file, however deep the library folder is
# (lib/, or Debian's lib/<triplet>/), so that the tree may still be moved whole.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QEL_PC_UP "/qel-prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/qel-prefix")
  string(REGEX REPLACE "/$" "" QEL_PC_UP "${QEL_PC_UP}")
  set(QEL_PC_PREFIX "\${pcfiledir}/${QEL_PC_UP}")
endif()
configure_file(cmake/qelintegration.pc.in "${PROJECT_BINARY_DIR}/qelintegration.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/qelintegration.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The images, layouts, catalogues and the sample address book are compiled into the
# library and qel, and read from there: nothing of them is installed beside.

install(FILES "${PROJECT_BINARY_DIR}/host/qel.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT host)
install(FILES "${PROJECT_BINARY_DIR}/host/qel.bash" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME qel COMPONENT host)

# qel serve: started by the session bus on the first call to its name, through the
# systemd user unit where systemd runs the session.
configure_file(host/session/org.qelintegration.Qel.service.in "${PROJECT_BINARY_DIR}/host/org.qelintegration.Qel.service" @ONLY)
configure_file(host/session/qel.service.in "${PROJECT_BINARY_DIR}/host/qel.service" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/host/org.qelintegration.Qel.service" DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services
  COMPONENT host)
install(FILES "${PROJECT_BINARY_DIR}/host/qel.service" DESTINATION lib/systemd/user COMPONENT host)

# What software centres read: the package that gives the user a Busylight lamp when
# one is plugged in (its modaliases, as the udev rule names the lamps).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/org.qelintegration.Qel.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT runtime)
