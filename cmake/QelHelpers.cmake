# qel_add_core_part(<name> SOURCES ... [LIBS ...])
# One folder's share of the core library (libqelintegration): an object library whose
# objects the core links whole. Tests and modules reach it through the core.
function(qel_add_core_part name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(qel_${name} OBJECT ${ARG_SOURCES})
  target_include_directories(qel_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(qel_${name} PUBLIC Qt6::Core ${ARG_LIBS})
  target_compile_options(qel_${name} PRIVATE -Wall -Wextra -Wpedantic)
  set_property(GLOBAL APPEND PROPERTY QEL_CORE_PARTS qel_${name})
endfunction()

# The shipped binaries carry, in the build tree already, the search path they are
# installed with: relative to their own folder, whose layout the build tree mirrors.
# (A build-tree path that install rewrites is padded with empty entries, and an empty
# entry is the folder a program is started in.)

# qel_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A piece outside the core that modules share (HTTP, SOAP, HID, ODBC, the script
# runner): a shared library libqel<name>.so in "qelintegration" beside
# the core, aliased Qel::<name>, so a process that loads two modules using it holds
# one copy of it. It reaches the core through the core library.
function(qel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(qel_${name} SHARED ${ARG_SOURCES})
  add_library(Qel::${name} ALIAS qel_${name})
  target_include_directories(qel_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(qel_${name} PUBLIC qelintegration ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  target_compile_options(qel_${name} PRIVATE -Wall -Wextra -Wpedantic)
  # Its name carries the release: only the same release's modules link it, and the
  # packaging tools read a library's name and version from it.
  set_target_properties(qel_${name} PROPERTIES
    OUTPUT_NAME qel${name}
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION}
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/qelintegration"
    INSTALL_RPATH "$ORIGIN:$ORIGIN/.."
    BUILD_WITH_INSTALL_RPATH ON)
  set_property(GLOBAL APPEND PROPERTY QEL_SHARED_PIECES qel_${name})
endfunction()

# qel_add_module(<target> <output name> SOURCES ... [LIBS ...])
# A Qt plugin in the modules folder beside the core library. It is a shared library,
# so the views module and tests may link it too; the loader finds it by its metadata.
function(qel_add_module target output)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                        PRIVATE ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC qelintegration ${ARG_LIBS})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # Every symbol a module uses comes from what it links: a view that called into a type
  # module it reaches only through the loader fails here, not when a user opens it.
  target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output}
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY "${QEL_MODULE_DIR}"
    # Modules find the core, the pieces they share and one another where they are installed.
    INSTALL_RPATH "$ORIGIN:$ORIGIN/..:$ORIGIN/../.."
    BUILD_WITH_INSTALL_RPATH ON)
  set_property(GLOBAL APPEND PROPERTY QEL_MODULE_TARGETS ${target})
endfunction()

# qel_add_test(<name> SOURCES ... LIBS ... [RESOURCES files...] [ENV VAR=value...] [ARGS ...] [TIMEOUT s])
# One Qt Test executable run by CTest on the offscreen platform. RESOURCES are compiled
# in under ":/QelTest/" by their path relative to the test's folder.
function(qel_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;RESOURCES;ENV;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_RESOURCES)
    qt_add_resources(${name} "${name}_resources" PREFIX "/QelTest" FILES ${ARG_RESOURCES})
  endif()
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wpedantic)
  target_compile_definitions(${name} PRIVATE QEL_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
  # The library loads its modules at run time: they are built before any test.
  add_dependencies(${name} qel_modules)
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}"
    TIMEOUT ${ARG_TIMEOUT})
endfunction()

# qel_add_integration(<name> TYPE_CLASS <class> TYPE_HEADER <header> IMAGE <file> SOURCES ...
#                     [VIEW_CLASS <class> VIEW_HEADER <header> VIEW_SOURCES ...]
#                     [SERVICE_CLASS <class> SERVICE_HEADER <header> SERVICE_INTERFACE <interface>]
#                     [IN_CORE] [LIBS ...])
# One integration type's folder. Its search side is a module of its own (libqel<name>),
# whose metadata the build writes from the type's record; IN_CORE puts it into the
# core library instead (the address book). Its logo (IMAGE, in the folder) goes with
# the search side, under ":/QelIntegration/images/". Its settings view and the view's
# layout (<VIEW_CLASS>.ui, in the folder) go into the views module, which links no type
# module: what a view needs of its type beyond the record, the type's module object
# offers as SERVICE_INTERFACE (a Qt plugin interface in the folder, implemented by
# SERVICE_CLASS), reached by qobject_cast. Nothing else in the tree names the folder.
function(qel_add_integration name)
  cmake_parse_arguments(ARG "IN_CORE"
    "TYPE_CLASS;TYPE_HEADER;IMAGE;VIEW_CLASS;VIEW_HEADER;SERVICE_CLASS;SERVICE_HEADER;SERVICE_INTERFACE"
    "SOURCES;VIEW_SOURCES;LIBS" ${ARGN})
  file(RELATIVE_PATH type_header "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TYPE_HEADER}")
  if(ARG_IN_CORE)
    qel_add_core_part(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  else()
    add_library(qel_${name}_objects OBJECT ${ARG_SOURCES})
    target_include_directories(qel_${name}_objects PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
    target_link_libraries(qel_${name}_objects PUBLIC qelintegration ${ARG_LIBS})
    target_compile_options(qel_${name}_objects PRIVATE -Wall -Wextra -Wpedantic)

    set(QEL_MODULE_NAME ${name})
    set(QEL_TYPE_CLASS ${ARG_TYPE_CLASS})
    set(QEL_TYPE_HEADER ${type_header})
    # What the module object offers its view beyond making the type: a class of the
    # folder's that implements an interface, which the view reaches by qobject_cast.
    set(QEL_SERVICE_INCLUDE "")
    set(QEL_SERVICE_BASE "")
    set(QEL_SERVICE_INTERFACE "")
    if(ARG_SERVICE_CLASS)
      file(RELATIVE_PATH service_header "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SERVICE_HEADER}")
      set(QEL_SERVICE_INCLUDE "#include \"${service_header}\"")
      set(QEL_SERVICE_BASE ", public ${ARG_SERVICE_CLASS}")
      set(QEL_SERVICE_INTERFACE " ${ARG_SERVICE_INTERFACE}")
    endif()
    set(json "${CMAKE_CURRENT_BINARY_DIR}/${name}_module.json")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/ModuleMetadata.cpp.in" "${CMAKE_CURRENT_BINARY_DIR}/${name}_metadata.cpp" @ONLY)
    configure_file("${PROJECT_SOURCE_DIR}/cmake/IntegrationModule.cpp.in" "${CMAKE_CURRENT_BINARY_DIR}/${name}_module.cpp" @ONLY)
    add_executable(qel_${name}_metadata "${CMAKE_CURRENT_BINARY_DIR}/${name}_metadata.cpp")
    target_link_libraries(qel_${name}_metadata PRIVATE qel_${name}_objects)
    add_custom_command(OUTPUT "${json}"
      COMMAND qel_${name}_metadata "${json}"
      DEPENDS qel_${name}_metadata
      COMMENT "Writing the metadata of the ${name} module")

    qel_add_module(qel_${name} qel${name} SOURCES "${CMAKE_CURRENT_BINARY_DIR}/${name}_module.cpp" "${json}"
      LIBS qel_${name}_objects)
    set_target_properties(qel_${name} PROPERTIES AUTOGEN_TARGET_DEPENDS "${json}")
    add_library(Qel::${name} ALIAS qel_${name})
  endif()
  if(ARG_IMAGE)
    qt_add_resources(qel_${name} "qel_${name}_image" PREFIX "/QelIntegration/images" FILES ${ARG_IMAGE})
  endif()

  if(ARG_VIEW_CLASS)
    list(TRANSFORM ARG_VIEW_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    set_property(GLOBAL APPEND PROPERTY QEL_VIEW_SOURCES ${ARG_VIEW_SOURCES})
    file(RELATIVE_PATH view_header "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_VIEW_HEADER}")
    set_property(GLOBAL APPEND_STRING PROPERTY QEL_VIEW_INCLUDES "#include \"${view_header}\"\n")
    set_property(GLOBAL APPEND_STRING PROPERTY QEL_VIEW_CASES
      "        if (type.layout == QLatin1String(\"${ARG_VIEW_CLASS}\"))\n            return std::make_unique<${ARG_VIEW_CLASS}>(type, uuid, initialLoad);\n")
    set_property(GLOBAL APPEND PROPERTY QEL_VIEW_LAYOUTS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_VIEW_CLASS}.ui")
  endif()
endfunction()
