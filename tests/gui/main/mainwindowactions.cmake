# The main window's Restore page context menu and restore launch over a remote tree built from
# listings, fake dialogs, a backup database of its own and a silent server; the wizard taken
# at the window's show seam. Pictures of the menu for one file and for several rows.
pelto_test(test_mainwindowactions SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindowactions.cpp
    LINKS pelto_guimain pelto_download pelto_upload pelto_backupdb Qt5::Widgets Qt5::Network SCREENSHOTS)
set_property(TARGET test_mainwindowactions PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/gui/main)
target_include_directories(test_mainwindowactions PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
