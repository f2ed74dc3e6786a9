# The shared-file dialog and the file detail dialog offscreen over a plain parent of the main
# window's size, with their pictures; each once more on a desktop of its own (a private X
# server): the copied address read back with xclip, the full-screen viewer's X11 hint.
pelto_test(test_shareddialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/shareddialog.cpp LINKS pelto_guimain Qt5::Widgets
    SCREENSHOTS)
target_include_directories(test_shareddialog PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
add_test(NAME test_shareddialog_desktop COMMAND sh ${PROJECT_SOURCE_DIR}/tests/common/run-on-desktop.sh
    $<TARGET_FILE:test_shareddialog> answerShowsTheLinkAndCopiesTheAddressWithoutScheme)
set_tests_properties(test_shareddialog_desktop PROPERTIES TIMEOUT 120 ENVIRONMENT
    "QT_NO_THREADED_GLIB=1;PELTO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp/test_shareddialog_desktop;PELTO_TEST_NAME=test_shareddialog_desktop")
