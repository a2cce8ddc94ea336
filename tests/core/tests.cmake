# The keyring test talks to a Secret Service of its own on a private session bus.
if(TEST tst_localcrypto_keyring)
  set_property(TEST tst_localcrypto_keyring APPEND PROPERTY ENVIRONMENT
    "MOXTREL_TEST_WRAPPER=${PROJECT_SOURCE_DIR}/tools/with-keyring.sh")
endif()
