# The uploader and its instances end to end against the local service over TLS.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_uploader SOURCES uploader.cpp uploadaccount.h ../client/appstatefixture.h
                            LINKS pelto_upload Qt5::Network TIMEOUT 600)
    target_compile_definitions(test_uploader PRIVATE QT_FORCE_ASSERTS)
endif()
