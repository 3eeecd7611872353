# Read by ctest after the discovered tests: a test that runs sessions paced at real time
# counts as several jobs, so that a parallel run does not starve its run and audio threads
# (a starved run thread overflows the capture rings, which such a test checks stay empty).
set(_realtime "(Jam|Hostile|Cycle|Tempo|AudioBlockSession|NJClientRoom|NJClientSession|NJClientUpload)Threads\\.")
set(_crowd "ChurnThreads\\.") # ten engines at once
set(_room "LatencyThreads\\.") # eight engines at once, each mostly asleep
foreach(_list engine_tests_TESTS plugin_tests_TESTS)
    foreach(_test IN LISTS ${_list})
        if(_test MATCHES "${_crowd}")
            set_tests_properties("${_test}" PROPERTIES PROCESSORS 8)
        elseif(_test MATCHES "${_room}")
            set_tests_properties("${_test}" PROPERTIES PROCESSORS 4)
        elseif(_test MATCHES "${_realtime}")
            set_tests_properties("${_test}" PROPERTIES PROCESSORS 3)
        endif()
    endforeach()
endforeach()

# Tests that need the keyboard focus of the X display (an open popup menu closes itself when
# its program loses the focus): one at a time, whatever else runs.
set(_desktopFocus "(ConnectionBar\\.(EmptyUserName|RightClick)|ConnectionBarMenu\\.(AnItemChosen|AboutBox)|SessionGallery\\.ToolsMenu)")
foreach(_test IN LISTS ui_session_tests_TESTS)
    if(_test MATCHES "${_desktopFocus}")
        set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK desktop_focus)
    endif()
endforeach()
# Tests that put a window on the shared display take the lock too: a window shown takes the
# focus from whichever test holds it.
set(_showsWindows "^(StripLearn\\.(TheRealMenu|RightClicks)|Area\\.TheEmptyRoomText|ConnectionBarServices\\.DialogsOpen|StandaloneWindowTest\\.|MidiConfigDialog\\.ClearAllAsksFirst)")
foreach(_list ui_tests_TESTS ui_session_tests_TESTS ui_standalone_tests_TESTS remote_dialogs_tests_TESTS)
    foreach(_test IN LISTS ${_list})
        if(_test MATCHES "${_showsWindows}")
            set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK desktop_focus)
        endif()
    endforeach()
endforeach()

# The connection bar's video page tests run the video companion on its fixed port.
foreach(_test IN LISTS ui_session_tests_TESTS)
    if(_test MATCHES "^ConnectionBarServices\\.VideoPage")
        set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK trosil_video_port_7170)
    endif()
endforeach()
