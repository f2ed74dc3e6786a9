# Worker threads started at the priority the program asks for, as /proc shows them.
pelto_test(test_threadpriority SOURCES ${CMAKE_CURRENT_LIST_DIR}/threadpriority.cpp LINKS pelto_platform)
