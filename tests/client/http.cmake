# The HTTP configuration and its credential recovery and capacity refresh, the generic GET
# task, login tokens and partner links, the incomplete-file check and the download
# listing parser: against the local service over TLS.
if(COMMAND pelto_localservice_test)
    set(PELTO_CLIENT_FIXTURE_HEADERS clientenv.h fakeclock.h appstatefixture.h servicefixture.h servicenetwork.h)
    foreach(name httpconfig tokens)
        pelto_localservice_test(test_${name} SOURCES ${name}.cpp ${PELTO_CLIENT_FIXTURE_HEADERS}
            LINKS pelto_client Qt5::Network TIMEOUT 240)
    endforeach()
    foreach(name getpftptask incompletecheck)
        pelto_localservice_test(test_${name} SOURCES ${name}.cpp ${PELTO_CLIENT_FIXTURE_HEADERS}
            LINKS pelto_client Qt5::Network TIMEOUT 180)
    endforeach()
endif()
