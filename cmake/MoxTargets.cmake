# Shared helpers for declaring the program's targets. Sources are globbed per
# folder so adding a file never means editing a list.
#
# Libraries are declared in layer order, lowest first (src/CMakeLists.txt). A
# library may link only libraries declared before it; linking a later one
# stops the configure step, so the layers cannot grow a cycle.

# One precompiled header per kind of target, built once by the first target
# of that kind and reused by the others.
set(MOX_PCH_core
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QVector>
  <QtCore/QHash> <QtCore/QList> <QtCore/QPointer> <QtCore/QSharedPointer>
  <QtCore/QTimer> <QtCore/QVariant> <vector> <memory> <string> <algorithm> <cstdint>)
set(MOX_PCH_gui ${MOX_PCH_core}
  <QtGui/QPainter> <QtGui/QPixmap> <QtGui/QImage> <QtWidgets/QWidget>)
set(MOX_PCH_test ${MOX_PCH_gui} ${PROJECT_SOURCE_DIR}/tests/support/QtTestWithoutEvents.h)

# Warnings for our own code; MOXTREL_WERROR turns them into errors.
set(MOX_WARNINGS -Wall -Wextra -Winvalid-pch)
if(MOXTREL_WERROR)
  list(APPEND MOX_WARNINGS -Werror)
endif()

# Qt modules and outside libraries a widget-free layer must never link.
set(MOX_WIDGET_LIBS Qt5::Gui Qt5::Widgets Qt5::Multimedia Qt5::Svg)

set_property(GLOBAL PROPERTY MOX_LIBRARIES "")
set_property(GLOBAL PROPERTY MOX_LAYERS "")
set_property(GLOBAL PROPERTY MOX_LAYER_TABLE "")

# mox_use_pch(<target> <kind>): the shared precompiled header of that kind.
function(mox_use_pch target kind)
  get_property(host GLOBAL PROPERTY MOX_PCH_HOST_${kind})
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    target_precompile_headers(${target} PRIVATE ${MOX_PCH_${kind}})
    set_property(GLOBAL PROPERTY MOX_PCH_HOST_${kind} ${target})
  endif()
endfunction()

# mox_exe_use_pch(<executable> <kind>): as mox_use_pch, for a test or
# benchmark whose moc output is included by its own source. Its moc collector
# file is then empty, and loading the large header for it cost more than the
# rest of the compile (seconds per executable, in every clean build).
function(mox_exe_use_pch target kind)
  mox_use_pch(${target} ${kind})
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/MoxUnityAlone.cmake)

# mox_use_unity(<target> [<batch>]): compile the target's sources a few at a
# time (MOXTREL_UNITY_BATCH unless given) in one translation unit each, so the
# headers they share are parsed and their inline code emitted once per batch.
# A file that clashes with its batch opts out with the
# SKIP_UNITY_BUILD_INCLUSION source property.
# Sources listed in MOX_UNITY_ALONE (paths relative to the project) compile by
# themselves: their file-local helpers share names with another file's.
function(mox_use_unity target)
  set(batch ${MOXTREL_UNITY_BATCH})
  if(ARGC GREATER 1)
    set(batch ${ARGV1})
  endif()
  if(NOT batch GREATER 1)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  get_target_property(srcs ${target} SOURCES)
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    if(rel IN_LIST MOX_UNITY_ALONE)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# mox_moc_own_source(<executable> <source>): a test or benchmark whose QObject
# classes live in its one source, which includes "<name>.moc". Its moc runs
# without Qt's include folders: reading Qt's headers cost moc seconds per
# executable and changes nothing it writes for such classes (slots inside an
# #if on a Qt macro would need them). The automatic moc step stays off unless
# another source of the executable needs it.
function(mox_moc_own_source target src)
  set_source_files_properties(${src} PROPERTIES SKIP_AUTOMOC ON)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  file(STRINGS ${src} qobject REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
  if(NOT qobject)
    return()
  endif()
  get_filename_component(base ${src} NAME_WE)
  # Where the automatic step would put it, so compile lines stay as they were.
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/include)
  # Ninja makes an output's folder before running its command; Make does not.
  file(MAKE_DIRECTORY ${dir})
  add_custom_command(OUTPUT ${dir}/${base}.moc
    COMMAND Qt5::moc -I${PROJECT_SOURCE_DIR}/src -I${PROJECT_SOURCE_DIR}/tests -I${PROJECT_SOURCE_DIR}/bench
      --output-dep-file -o ${dir}/${base}.moc ${src}
    DEPENDS ${src} Qt5::moc
    DEPFILE ${dir}/${base}.moc.d
    COMMENT "moc ${base}.cpp"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/${base}.moc)
  target_include_directories(${target} BEFORE PRIVATE ${dir})
endfunction()

# mox_add_library(<name> <folder> [WIDGET_FREE] DEPS ...)
# A library (static, or shared with MOXTREL_SHARED_LAYERS) of every .cpp
# directly inside <folder> (relative to src/), linking exactly DEPS. WIDGET_FREE layers link no QtGui, QtWidgets or widget
# layer, and their sources include none of those headers (checked by the
# layering test).
function(mox_add_library name folder)
  cmake_parse_arguments(ARG "WIDGET_FREE" "" "DEPS" ${ARGN})
  get_property(declared GLOBAL PROPERTY MOX_LAYERS)
  set(deps "")
  set(closure ${name})
  foreach(d ${ARG_DEPS})
    if(d MATCHES "^mox_")
      if(NOT d IN_LIST declared)
        message(FATAL_ERROR "${name} links ${d}, which is not a layer below it")
      endif()
      get_property(dep_closure GLOBAL PROPERTY MOX_CLOSURE_${d})
      list(APPEND closure ${dep_closure})
      get_property(dep_free GLOBAL PROPERTY MOX_WIDGET_FREE_${d})
      if(ARG_WIDGET_FREE AND NOT dep_free)
        message(FATAL_ERROR "${name} is widget-free but links ${d}, which is not")
      endif()
      # A subsystem with no sources yet has no target; skip it.
      if(NOT TARGET ${d})
        continue()
      endif()
    elseif(ARG_WIDGET_FREE AND d IN_LIST MOX_WIDGET_LIBS)
      message(FATAL_ERROR "${name} is widget-free but links ${d}")
    endif()
    list(APPEND deps ${d})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL APPEND PROPERTY MOX_LAYERS ${name})
  set_property(GLOBAL PROPERTY MOX_CLOSURE_${name} ${closure})
  set_property(GLOBAL PROPERTY MOX_WIDGET_FREE_${name} ${ARG_WIDGET_FREE})
  set_property(GLOBAL PROPERTY MOX_FOLDER_${name} ${folder})

  # One line per layer for the layering test: folder, widget-free flag, and
  # the folders it may include from (its own and those of every layer below
  # it that it links).
  set(folders "")
  foreach(c ${closure})
    get_property(f GLOBAL PROPERTY MOX_FOLDER_${c})
    list(APPEND folders ${f})
  endforeach()
  if(ARG_WIDGET_FREE)
    set(free 1)
  else()
    set(free 0)
  endif()
  list(JOIN folders " " folders)
  set_property(GLOBAL APPEND PROPERTY MOX_LAYER_TABLE "${folder} ${free} ${folders}")

  file(GLOB srcs CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/app_main\\.cpp$")
  if(NOT srcs)
    return()
  endif()
  if(MOXTREL_SHARED_LAYERS)
    add_library(${name} SHARED ${srcs})
    # A shared layer must resolve everything through its own DEPS, as the
    # layer order promises.
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
    # No <name>_EXPORTS define: it would keep the layers from sharing one
    # precompiled header.
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  mox_autogen_follows_sources(${name} "${srcs}")
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${deps})
  target_compile_options(${name} PRIVATE ${MOX_WARNINGS})
  if(ARG_WIDGET_FREE)
    mox_use_pch(${name} core)
  else()
    mox_use_pch(${name} gui)
  endif()
  mox_use_unity(${name})
  set_property(GLOBAL APPEND PROPERTY MOX_LIBRARIES ${name})
endfunction()

# mox_add_module(<name> <folder> DEPS ... [INCLUDES <header> ...])
# A module the program loads on demand (QPluginLoader), built beside the
# executable from every .cpp directly inside <folder>. It links exactly DEPS,
# which may name no library of ours (a global of ours would exist twice), and
# includes only its own folder and the given headers of the layers below.
# Nothing can link it.
function(mox_add_module name folder)
  cmake_parse_arguments(ARG "" "" "DEPS;INCLUDES" ${ARGN})
  foreach(d ${ARG_DEPS})
    if(d MATCHES "^mox_")
      message(FATAL_ERROR "${name} is a module and links ${d}")
    endif()
  endforeach()
  list(JOIN ARG_INCLUDES " " headers)
  set_property(GLOBAL APPEND PROPERTY MOX_LAYER_TABLE "${folder} 0 ${folder} ${headers}")
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  add_library(${name} MODULE ${srcs})
  mox_autogen_follows_sources(${name} "${srcs}")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${MOX_WARNINGS})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

# mox_check_sole_link(<library> <target>): stops the configure step when any
# target but <target>, in this directory or below, links <library> directly.
function(mox_check_sole_link library allowed)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      if(t STREQUAL allowed)
        continue()
      endif()
      get_target_property(type ${t} TYPE)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(links ${t} LINK_LIBRARIES)
      endif()
      get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
      if(${library} IN_LIST links OR ${library} IN_LIST iface)
        message(FATAL_ERROR "${t} links ${library}; only ${allowed} may")
      endif()
    endforeach()
  endwhile()
endfunction()

# A header added to a globbed folder reruns CMake but not the target's moc
# step, whose depfile names only the files it already knew. When the list
# changes, the moc step's stamp goes, so the next build runs it again.
function(mox_autogen_follows_sources target srcs)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  list(JOIN srcs "\n" text)
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL "${text}\n")
    file(WRITE ${list_file} "${text}\n")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# Writes the layer table the layering test reads.
function(mox_write_layer_table file)
  get_property(table GLOBAL PROPERTY MOX_LAYER_TABLE)
  list(JOIN table "\n" text)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}\n")
endfunction()
