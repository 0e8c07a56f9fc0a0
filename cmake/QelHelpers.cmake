# qel_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static, position-independent library per source folder, aliased Qel::<name>.
function(qel_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(qel_${name} STATIC ${ARG_SOURCES})
  add_library(Qel::${name} ALIAS qel_${name})
  target_include_directories(qel_${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
  target_link_libraries(qel_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  target_compile_options(qel_${name} PRIVATE -Wall -Wextra -Wpedantic)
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
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}"
    TIMEOUT ${ARG_TIMEOUT})
endfunction()

# qel_link_whole(<target> <layer targets>...)
# Links every object of each layer into <target> (the shared library), also where a
# layer is reached again through another layer's dependencies.
function(qel_link_whole target)
  # The objects go in directly (the archive members they define are then never pulled
  # a second time); linking the layer brings its own dependencies.
  foreach(layer ${ARGN})
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${layer}>)
    target_link_libraries(${target} PRIVATE ${layer})
  endforeach()
endfunction()

# qel_add_integration(<name> TYPE_HEADER <header> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One integration type's folder: its library target (as qel_add_library) and the header
# that declares its QelIntegration class, which the lists of library types include.
# The shared library and the type lists pick the folder up from here; nothing else
# names it.
function(qel_add_integration name)
  cmake_parse_arguments(ARG "" "TYPE_HEADER" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  qel_add_library(${name} SOURCES ${ARG_SOURCES} PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
  file(RELATIVE_PATH header "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TYPE_HEADER}")
  set_property(GLOBAL APPEND PROPERTY QEL_INTEGRATION_TARGETS qel_${name})
  set_property(GLOBAL APPEND PROPERTY QEL_INTEGRATION_HEADERS "${header}")
endfunction()
