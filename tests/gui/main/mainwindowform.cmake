# The main window's form: every named widget and its class, pages and tabs in order, the state
# set-up leaves, the slots bound by object name, retranslation, and the fixed heights.
pelto_test(test_mainwindowform SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindowform.cpp
    LINKS pelto_guimain Qt5::Widgets)
set_property(TARGET test_mainwindowform PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/gui/main)
target_include_directories(test_mainwindowform PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
