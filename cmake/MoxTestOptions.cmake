# The switches that follow the tests. Each cache entry holds AUTO until the
# user sets it ON or OFF; AUTO is worked out anew at every configure, so
# switching the tests on or off in the same build folder takes these along
# (an option() with a computed default keeps its first value in the cache).
# The variable holds the value in force, ON or OFF.

option(MOXTREL_TESTS "Build the tests" ON)

# mox_follow_option(<name> <doc> <value when AUTO>)
function(mox_follow_option name doc auto)
  set(${name} AUTO CACHE STRING "${doc} (ON, OFF or AUTO)")
  set_property(CACHE ${name} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "$CACHE{${name}}" given)
  if(given STREQUAL "AUTO")
    set(given ${auto})
  endif()
  if(given)
    set(${name} ON PARENT_SCOPE)
  else()
    set(${name} OFF PARENT_SCOPE)
  endif()
endfunction()

# The benchmarks build on the tests' support code, so they follow the tests.
mox_follow_option(MOXTREL_BENCH "Build the benchmarks (with the tests; AUTO: with them)" ${MOXTREL_TESTS})
# The test build that CI runs treats our own warnings as errors. Optimised
# builds leave them as warnings: GCC's flow warnings there report overflows
# inside Qt's containers that cannot happen.
set(mox_werror_auto ${MOXTREL_TESTS})
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(mox_werror_auto OFF)
endif()
mox_follow_option(MOXTREL_WERROR
  "Treat warnings in our own code as errors (AUTO: with the tests, in unoptimised builds)" ${mox_werror_auto})
# The tests check the generated emoji database, so a test build needs the
# emoji packages; the program alone falls back to text emoji without them.
mox_follow_option(MOXTREL_REQUIRE_EMOJI
  "Fail the configure step when the emoji packages are missing (AUTO: with the tests)" ${MOXTREL_TESTS})
