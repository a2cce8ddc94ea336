# The stand-alone fakes (fake-discord, and fake-slack on the Slack tests'
# loopback fakes), and the end-to-end tests that run the real program against
# them.
foreach(fake fake-discord fake-slack)
  file(GLOB mox_fake_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../support/${fake}/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../support/${fake}/*.h)
  add_executable(${fake} ${mox_fake_sources})
  target_link_libraries(${fake} PRIVATE mox_testsupport)
  target_compile_options(${fake} PRIVATE ${MOX_WARNINGS})
  mox_exe_use_pch(${fake} test)
endforeach()

# mox_use_fake_discord(<target>): the target starts the fake and the program
# through the shared process helpers.
function(mox_use_fake_discord target)
  # The folder's tests share one executable: it is set up once.
  get_target_property(done ${target} MOX_USES_FAKES)
  if(done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES MOX_USES_FAKES ON)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/fake-discord/client/E2eProcesses.cpp)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  add_dependencies(${target} fake-discord fake-slack moxtrel)
  # Emoji are drawn from the data file beside the program.
  if(TARGET twemoji_db)
    add_dependencies(${target} twemoji_db)
  endif()
  target_compile_definitions(${target} PRIVATE
    MOX_FAKE_DISCORD_BINARY="$<TARGET_FILE:fake-discord>"
    MOX_FAKE_SLACK_BINARY="$<TARGET_FILE:fake-slack>"
    MOX_MOXTREL_BINARY="$<TARGET_FILE:moxtrel>"
    MOX_E2E_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/e2e/data")
endfunction()

if(TEST tst_discord_e2e)
  mox_test_target(tst_discord_e2e t)
  mox_use_fake_discord(${t})
  # The shared run, three more starts of the program, and a stalled page
  # that is waited out.
  set_tests_properties(tst_discord_e2e PROPERTIES TIMEOUT 480)
endif()
if(TEST tst_slack_e2e)
  mox_test_target(tst_slack_e2e t)
  mox_use_fake_discord(${t})
  # Runs of the program: the shared one, the bombs, a damaged accounts file
  # and a failing follow-up page.
  set_tests_properties(tst_slack_e2e PROPERTIES TIMEOUT 360)
endif()

# The modes of the program's files, with a Secret Service of its own on a
# private session bus and without one.
if(TEST tst_datafile_modes)
  mox_test_target(tst_datafile_modes t)
  mox_use_fake_discord(${t})
  set_tests_properties(tst_datafile_modes PROPERTIES TIMEOUT 120)
  set_property(TEST tst_datafile_modes APPEND PROPERTY ENVIRONMENT
    "MOXTREL_TEST_WRAPPER=${PROJECT_SOURCE_DIR}/tools/with-keyring.sh")
endif()

# Five starts of the program, each scrolling a channel of 1,000 messages to
# its top twice.
if(TEST tst_discord_e2e_history)
  mox_test_target(tst_discord_e2e_history t)
  mox_use_fake_discord(${t})
  set_tests_properties(tst_discord_e2e_history PROPERTIES TIMEOUT 750)
endif()
