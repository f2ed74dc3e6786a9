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

pelto_test(test_filedetail SOURCES ${CMAKE_CURRENT_LIST_DIR}/filedetail.cpp LINKS pelto_guimain Qt5::Widgets
    SCREENSHOTS)
target_include_directories(test_filedetail PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
add_test(NAME test_filedetail_desktop COMMAND sh ${PROJECT_SOURCE_DIR}/tests/common/run-on-desktop.sh
    $<TARGET_FILE:test_filedetail> contextMenuAndFullScreenViewer)
set_tests_properties(test_filedetail_desktop PROPERTIES TIMEOUT 120 ENVIRONMENT
    "QT_NO_THREADED_GLIB=1;PELTO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp/test_filedetail_desktop;PELTO_TEST_NAME=test_filedetail_desktop")

# Both dialogs against the local service over TLS with the controller's download component,
# answered as the main window answers them: an image's revisions, the second restored
# (md5sum), its public link shown, listed and dropped, a refused share.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_filedetailservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/filedetailservice.cpp
        LINKS pelto_guimain pelto_controller Qt5::Widgets Qt5::Network TIMEOUT 240 SCREENSHOTS)
    target_include_directories(test_filedetailservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client
        ${PROJECT_SOURCE_DIR}/app)
endif()
