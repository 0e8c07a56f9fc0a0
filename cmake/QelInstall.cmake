# make install: the library with its public headers, a CMake package config and a
# pkg-config file, the reference host, and a copy of the resources (they are also
# compiled into the library, which reads them from there).
include(CMakePackageConfigHelpers)

install(TARGETS qelintegration EXPORT QelIntegrationTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS qel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Public headers: what a host includes, kept in their folders ("core/Contact.h").
foreach(folder core platform)
  file(GLOB headers "${PROJECT_SOURCE_DIR}/${folder}/*.h")
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/QelIntegration/${folder})
endforeach()

install(EXPORT QelIntegrationTargets NAMESPACE Qel::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelIntegration)
configure_package_config_file(cmake/QelIntegrationConfig.cmake.in
  "${PROJECT_BINARY_DIR}/QelIntegrationConfig.cmake"
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelIntegration)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/QelIntegrationConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/QelIntegrationConfig.cmake"
              "${PROJECT_BINARY_DIR}/QelIntegrationConfigVersion.cmake"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelIntegration)

configure_file(cmake/qelintegration.pc.in "${PROJECT_BINARY_DIR}/qelintegration.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/qelintegration.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(DIRECTORY resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/QelIntegration
  FILES_MATCHING PATTERN "*.png" PATTERN "*.jpg" PATTERN "*.ui" PATTERN "*.vcf"
  PATTERN "translations" EXCLUDE)
# The compiled catalogues, not their sources.
get_property(QEL_QM_FILES GLOBAL PROPERTY QEL_QM_FILES)
install(FILES ${QEL_QM_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/QelIntegration/translations)

install(FILES "${PROJECT_BINARY_DIR}/host/qel.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${PROJECT_BINARY_DIR}/host/qel.bash" DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME qel)

# qel serve: started by the session bus on the first call to its name, through the
# systemd user unit where systemd runs the session.
configure_file(host/session/org.qelintegration.Qel.service.in "${PROJECT_BINARY_DIR}/host/org.qelintegration.Qel.service" @ONLY)
configure_file(host/session/qel.service.in "${PROJECT_BINARY_DIR}/host/qel.service" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/host/org.qelintegration.Qel.service" DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
install(FILES "${PROJECT_BINARY_DIR}/host/qel.service" DESTINATION lib/systemd/user)
