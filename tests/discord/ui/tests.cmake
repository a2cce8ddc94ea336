# The sealed accounts-file test talks to a Secret Service of its own.
if(TEST tst_disaccounts_keyring)
  set_property(TEST tst_disaccounts_keyring APPEND PROPERTY ENVIRONMENT
    "MOXTREL_TEST_WRAPPER=${PROJECT_SOURCE_DIR}/tools/with-keyring.sh")
endif()
