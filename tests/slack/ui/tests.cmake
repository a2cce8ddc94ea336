# The import dialog's test drops copies of the committed browser captures.
if(TARGET tst_sk_auth_dialogs)
  target_compile_definitions(tst_sk_auth_dialogs PRIVATE
    MOX_HAR_FIXTURES="${PROJECT_SOURCE_DIR}/tests/slack/model/har")
endif()
if(TARGET tst_sk_acctscomponent)
  target_compile_definitions(tst_sk_acctscomponent PRIVATE
    MOX_HAR_FIXTURES="${PROJECT_SOURCE_DIR}/tests/slack/model/har")
endif()
