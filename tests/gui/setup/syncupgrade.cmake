# The sync upgrade wizard's pages, chooser, set-up, closing and Finish, with pictures.
pelto_test(test_syncupgrade SOURCES ${CMAKE_CURRENT_LIST_DIR}/syncupgrade.cpp
    LINKS pelto_guisetup pelto_lang Qt5::Widgets Qt5::Sql SCREENSHOTS TIMEOUT 120)
target_include_directories(test_syncupgrade PRIVATE ${PROJECT_SOURCE_DIR}/tests/client ${PROJECT_SOURCE_DIR}/tests/backup/db)
