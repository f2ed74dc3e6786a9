# The backup-folder view and its row painter: drops, double clicks, the rows' texts (in the
# English catalogue) and layouts as tables, the fill of a painted row; pictures of every
# state and of the empty list.
pelto_test(test_folderview SOURCES ${CMAKE_CURRENT_LIST_DIR}/folderview.cpp
    LINKS pelto_guimain pelto_lang Qt5::Widgets SCREENSHOTS)
target_include_directories(test_folderview PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
