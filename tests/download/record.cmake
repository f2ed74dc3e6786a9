# The download record: names, key, stored names and texts, rows, path rewrites.
pelto_test(test_downloadrecord SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloadrecord.cpp
    LINKS pelto_download Qt5::Sql)
