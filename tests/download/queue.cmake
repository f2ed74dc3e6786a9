# The download queue controller with its stores and a fake downloader thread.
pelto_test(test_downloadqueue SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloadqueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/downloadfixture.h LINKS pelto_download Qt5::Sql)
