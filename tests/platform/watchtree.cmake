# The watch tree both change sources keep their inotify watches in, on real folders (a
# blank in the path) and over a replaced system call; the two sources' uses of it that
# their own tests leave out (roots inside roots, a root reached through a link).
pelto_test(test_watchtree SOURCES ${CMAKE_CURRENT_LIST_DIR}/watchtree.cpp LINKS pelto_platform)
