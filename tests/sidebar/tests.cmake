# The sidebar tests paint offscreen with the bundled font; label them so they
# can be run together.
foreach(t tst_sbarview tst_sbardiscord tst_sbarslack tst_sbarbookmarks tst_playliststreemodel tst_playlistseditor tst_emojipicker tst_emojipicker_slack
    tst_emojipicker_disview tst_ownuserstatusbutton)
  if(TEST ${t})
    set_property(TEST ${t} APPEND PROPERTY LABELS sidebar)
  endif()
endforeach()
