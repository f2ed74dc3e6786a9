# The main window's page slots over fakes: page buttons, overlay and child windows, pause and
# footers, links, the Restore page's entries, clearing downloads and the Backup page's folder
# menu, add and delete, the removal button and the exclusion dialog's launch; pictures of the
# maintenance overlay, the folder menu and the removal question.
pelto_test(test_mainwindowpages SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindowpages.cpp
    LINKS pelto_guimain pelto_tray pelto_desktop Qt5::Widgets SCREENSHOTS)
set_property(TARGET test_mainwindowpages PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/gui/main)
target_include_directories(test_mainwindowpages PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
