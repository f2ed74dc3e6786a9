# The downloader and its instances against the local service over TLS, on real files.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_downloader SOURCES ${CMAKE_CURRENT_LIST_DIR}/downloader.cpp
        ${CMAKE_CURRENT_LIST_DIR}/downloadservicefixture.h LINKS pelto_download Qt5::Network Qt5::Test
        TIMEOUT 240)
    target_include_directories(test_downloader PRIVATE ${PROJECT_SOURCE_DIR}/tests/client)
    target_compile_definitions(test_downloader PRIVATE QT_FORCE_ASSERTS)
endif()
