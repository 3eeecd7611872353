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
