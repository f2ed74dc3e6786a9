# The setup wizard's pages as they are dressed when entered, with pictures of each.
pelto_test(test_setuppages SOURCES ${CMAKE_CURRENT_LIST_DIR}/setuppages.cpp LINKS pelto_guisetup pelto_lang Qt5::Widgets
    SCREENSHOTS TIMEOUT 120)
target_include_directories(test_setuppages PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
