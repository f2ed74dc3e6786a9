# The scan question window and the questioner the controller installs with it.
pelto_test(test_scanquestion SOURCES ${CMAKE_CURRENT_LIST_DIR}/scanquestion.cpp LINKS pelto_guimain Qt5::Widgets
    SCREENSHOTS)
