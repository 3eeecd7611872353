# Read by ctest after the discovered tests: the editor's tests that need the keyboard focus of
# the X display (an open popup menu closes and a text field loses its focus when another
# program's window takes it) run one at a time with every test that takes this lock.
foreach(_test IN LISTS ui_editor_tests_TESTS)
    if(_test MATCHES "^(EditorMenu\\.(OneMenu|OwnBackground|ClosingTheEditor|TheMenuOpensAtTheMouse)|EditorFocus\\.)")
        set_tests_properties("${_test}" PROPERTIES RESOURCE_LOCK desktop_focus)
    endif()
endforeach()
