# The exclusion dialog on a temporary tree whose folders stand in for the drives, with a real
# backup database and the backup-folder list model behind it.
pelto_test(test_exclusiondialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/exclusiondialog.cpp
    LINKS pelto_guimain pelto_lang Qt5::Sql Qt5::Widgets SCREENSHOTS)
target_include_directories(test_exclusiondialog PRIVATE ${PROJECT_SOURCE_DIR}/tests/backup/db
    ${PROJECT_SOURCE_DIR}/tests/client ${PROJECT_SOURCE_DIR}/tests/app)
