# The download table model with a fake clock behind its rate monitor.
pelto_test(test_downloadmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloadmodel.cpp LINKS pelto_download)
target_include_directories(test_downloadmodel PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
