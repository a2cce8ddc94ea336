# The audio module loads from the build directory, where the program finds it
# beside itself.
if(TARGET tst_audio_ondemand)
  add_dependencies(tst_audio_ondemand moxtrel-audio)
  target_compile_definitions(tst_audio_ondemand PRIVATE MOX_AUDIO_MODULE_DIR="$<TARGET_FILE_DIR:moxtrel-audio>")
endif()
