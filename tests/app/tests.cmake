# The audio module loads from the build directory, where the program finds it
# beside itself.
if(TEST tst_audio_ondemand)
  mox_test_target(tst_audio_ondemand t)
  add_dependencies(${t} moxtrel-audio)
  target_compile_definitions(${t} PRIVATE MOX_AUDIO_MODULE_DIR="$<TARGET_FILE_DIR:moxtrel-audio>")
endif()
