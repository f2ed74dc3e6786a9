# The MD5 accumulator: pieces hashed on a pool thread, in order.
pelto_test(test_downloadmd5 SOURCES ${CMAKE_CURRENT_LIST_DIR}/md5accumulator.cpp LINKS pelto_download)
