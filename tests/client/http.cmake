# The HTTP configuration and its credential recovery and capacity refresh, the generic GET
# task, login tokens and partner links, the incomplete-file check and the download
# listing parser: against the local service over TLS.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_httpconfig SOURCES httpconfig.cpp clientenv.h fakeclock.h appstatefixture.h
        LINKS pelto_client Qt5::Network TIMEOUT 240)
endif()
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_tokens SOURCES tokens.cpp clientenv.h fakeclock.h servicenetwork.h
        LINKS pelto_client Qt5::Network TIMEOUT 240)
endif()
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_getpftptask SOURCES getpftptask.cpp clientenv.h appstatefixture.h servicenetwork.h
        LINKS pelto_client Qt5::Network TIMEOUT 180)
    pelto_localservice_test(test_incompletecheck SOURCES incompletecheck.cpp clientenv.h servicenetwork.h
        LINKS pelto_client Qt5::Network TIMEOUT 180)
endif()
