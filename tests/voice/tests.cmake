# The resampler runs in the real audio module, loaded from the build directory.
if(TEST tst_voice_resampler)
  mox_test_target(tst_voice_resampler t)
  add_dependencies(${t} moxtrel-audio)
  target_compile_definitions(${t} PRIVATE MOX_AUDIO_MODULE_DIR="$<TARGET_FILE_DIR:moxtrel-audio>")
endif()

# The call engine resamples through the real audio module; its devices are fake.
if(TEST tst_call_engine)
  mox_test_target(tst_call_engine t)
  add_dependencies(${t} moxtrel-audio)
  target_compile_definitions(${t} PRIVATE MOX_AUDIO_MODULE_DIR="$<TARGET_FILE_DIR:moxtrel-audio>")
endif()
