# The main window's Settings page over fakes (dialogs, URL opener, script launcher): language,
# units, rate sliders and fields with their timers, concurrency, proxy, schedule edits and
# countdown, start-up entry, reset, log folder, the form's re-translation; pictures of the tabs.
pelto_test(test_settingspage SOURCES ${CMAKE_CURRENT_LIST_DIR}/settingspage.cpp
    LINKS pelto_guimain pelto_tray pelto_desktop Qt5::Widgets SCREENSHOTS)
set_property(TARGET test_settingspage PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/gui/main)
target_include_directories(test_settingspage PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
