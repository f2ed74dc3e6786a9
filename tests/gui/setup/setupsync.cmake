# The sync folder's set-up action and its location check, with a sync controller of the
# test's, a mount table and sysfs of the test's and a real backup database.
pelto_test(test_setupsync SOURCES ${CMAKE_CURRENT_LIST_DIR}/setupsync.cpp LINKS pelto_guisetup Qt5::Sql)
target_include_directories(test_setupsync PRIVATE ${PROJECT_SOURCE_DIR}/tests/client ${PROJECT_SOURCE_DIR}/tests/backup/db)
