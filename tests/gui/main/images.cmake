# The picture cache on each test's own data folder.
pelto_test(test_imagecache SOURCES ${CMAKE_CURRENT_LIST_DIR}/imagecache.cpp LINKS pelto_guimain Qt5::Widgets)
target_include_directories(test_imagecache PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
# The image loader against the local service over TLS.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_imageloaderservice SOURCES ${CMAKE_CURRENT_LIST_DIR}/imageloaderservice.cpp
        LINKS pelto_guimain Qt5::Widgets Qt5::Network TIMEOUT 180)
    target_include_directories(test_imageloaderservice PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
endif()
# The full-screen viewer offscreen over a tree model, with the real loader and cache.
pelto_test(test_imageviewer SOURCES ${CMAKE_CURRENT_LIST_DIR}/imageviewer.cpp LINKS pelto_guimain Qt5::Widgets
    Qt5::Network SCREENSHOTS)
target_include_directories(test_imageviewer PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
