# The staging cache and the queue database against the sqlite3 command line.
pelto_test(test_downloadstores SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloadstores.cpp
    ${CMAKE_CURRENT_LIST_DIR}/downloadfixture.h LINKS pelto_download Qt5::Sql)
