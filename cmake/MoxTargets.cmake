# Shared helpers for declaring the program's targets. Sources are globbed per
# folder so adding a file never means editing a list.

set(MOX_PCH_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QVector>
  <QtCore/QHash> <QtCore/QList> <QtCore/QPointer> <QtCore/QSharedPointer>
  <QtCore/QTimer> <QtCore/QVariant> <QtGui/QPainter> <QtGui/QPixmap> <QtGui/QImage>
  <QtWidgets/QWidget> <vector> <memory> <string> <algorithm> <cstdint>)

set_property(GLOBAL PROPERTY MOX_LIBRARIES "")

# mox_add_library(<name> <folder> [DEPS ...])
# A static library of every .cpp directly inside <folder> (relative to src/).
function(mox_add_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/app_main\\.cpp$")
  if(NOT srcs)
    return()
  endif()
  set(deps Qt5::Core Qt5::Gui Qt5::Widgets)
  foreach(d ${ARG_DEPS})
    # A subsystem with no sources yet has no target; skip it.
    if(d MATCHES "^mox_" AND NOT TARGET ${d})
      continue()
    endif()
    list(APPEND deps ${d})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${deps})
  target_precompile_headers(${name} PRIVATE ${MOX_PCH_HEADERS})
  set_property(GLOBAL APPEND PROPERTY MOX_LIBRARIES ${name})
endfunction()
