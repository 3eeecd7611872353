# Read by ctest after the discovered tests: the tests that run the companion on its fixed
# port (7170) take turns, in this build and with every other test that takes the same lock.
foreach(_test IN LISTS video_tests_TESTS)
    if(_test MATCHES "^VideoCompanion(Pages|Session|Browser|Osc)\\.")
        set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK trosil_video_port_7170)
    endif()
endforeach()
