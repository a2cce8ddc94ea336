# The generator of the browser-capture fixtures; the import test reruns it
# and compares its output with the committed files.
add_executable(mk_har_fixtures ${CMAKE_CURRENT_LIST_DIR}/har/mk_har_fixtures.cpp)
target_link_libraries(mk_har_fixtures PRIVATE mox_testsupport)
target_compile_options(mk_har_fixtures PRIVATE ${MOX_WARNINGS})
mox_exe_use_pch(mk_har_fixtures test)
if(TEST tst_sk_har)
  mox_test_target(tst_sk_har t)
  add_dependencies(${t} mk_har_fixtures)
  target_compile_definitions(${t} PRIVATE
    MOX_HAR_GENERATOR="$<TARGET_FILE:mk_har_fixtures>"
    MOX_HAR_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/har")
endif()

# The sealed saved-accounts test talks to a Secret Service of its own.
if(TEST tst_sk_accounts_keyring)
  set_property(TEST tst_sk_accounts_keyring APPEND PROPERTY ENVIRONMENT
    "MOXTREL_TEST_WRAPPER=${PROJECT_SOURCE_DIR}/tools/with-keyring.sh")
endif()

# The soak: a short run here; MOX_SLACK_SOAK_MINUTES gives the long one.
if(TEST tst_slack_soak)
  set_property(TEST tst_slack_soak APPEND PROPERTY LABELS soak)
endif()
