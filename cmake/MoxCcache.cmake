# ccache when present. Its cache stays where ccache keeps it (outside the
# checkout), so a CI run after a local build reuses the local objects.
#
# Every build runs it with the sloppiness pch_defines,time_macros, which
# overrides the user's own sloppiness setting: without it ccache caches no
# compile that uses the precompiled headers, and nothing more is let through
# (the header times stay checked, so an object built while a header was being
# edited is never stored).
#
# A build that tools/do configures (MOXTREL_CCACHE_SHARE) also shares objects
# between clones: paths under the checkout are hashed relative to it, and the
# checkout's prefix is mapped out of the debug information and __FILE__, so a
# clone of the same sources in another folder hits as well, without naming the
# first clone's files. The build folder is still hashed (after that mapping),
# so a build folder outside the checkout shares nothing. Sanitized objects
# keep the absolute paths of the sources they include in their reports (unity
# batches include by absolute path, which no option maps), so they are hashed
# with the checkout's path and shared only within it. Other builds leave the
# base directory to the user's own settings.
#
# Sets mox_prefix_map, the path mapping the compile options take.
option(MOXTREL_CCACHE_SHARE "Run ccache with settings that share objects between clones (tools/do sets it)" OFF)
find_program(MOX_CCACHE ccache)
set(mox_prefix_map -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
if(MOX_CCACHE)
  set(mox_ccache ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros)
  if(MOXTREL_CCACHE_SHARE AND NOT MOXTREL_SANITIZE AND NOT MOXTREL_FUZZ)
    list(APPEND mox_ccache CCACHE_BASEDIR=${CMAKE_SOURCE_DIR})
    set(mox_prefix_map -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
  endif()
  list(APPEND mox_ccache ${MOX_CCACHE})
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${mox_ccache})
    endif()
  endforeach()
endif()
