# Read by ctest after the discovered tests: the standalone window's tests put the framework's
# window and its settings dialog on the display, which takes the keyboard focus from other
# tests' menus and fields: they run one at a time with every test that takes this lock.
foreach(_test IN LISTS ui_standalone_tests_TESTS)
    if(_test MATCHES "^StandaloneWindowTest\\.")
        set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK desktop_focus)
    endif()
endforeach()
