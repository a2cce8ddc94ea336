# The import dialog's test drops copies of the committed browser captures.
if(TEST tst_sk_auth_dialogs)
  mox_test_target(tst_sk_auth_dialogs t)
  target_compile_definitions(${t} PRIVATE
    MOX_HAR_FIXTURES="${PROJECT_SOURCE_DIR}/tests/slack/model/har")
endif()
if(TEST tst_sk_acctscomponent)
  mox_test_target(tst_sk_acctscomponent t)
  target_compile_definitions(${t} PRIVATE
    MOX_HAR_FIXTURES="${PROJECT_SOURCE_DIR}/tests/slack/model/har")
endif()
