# The resampler runs in the real audio module, loaded from the build directory.
if(TARGET tst_voice_resampler)
  add_dependencies(tst_voice_resampler moxtrel-audio)
  target_compile_definitions(tst_voice_resampler PRIVATE MOX_AUDIO_MODULE_DIR="$<TARGET_FILE_DIR:moxtrel-audio>")
endif()

# The call engine resamples through the real audio module; its devices are fake.
if(TARGET tst_call_engine)
  add_dependencies(tst_call_engine moxtrel-audio)
  target_compile_definitions(tst_call_engine PRIVATE MOX_AUDIO_MODULE_DIR="$<TARGET_FILE_DIR:moxtrel-audio>")
endif()
