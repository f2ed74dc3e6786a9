# The service's vocabulary: remote records and error replies read from XML fixtures.
set(PELTO_XML_FIXTURES_DIR "${PROJECT_SOURCE_DIR}/tests/fixtures/xml")
foreach(name versionerrors remotefiles remotetree)
    pelto_test(test_${name} SOURCES ${name}.cpp xmlfixture.h LINKS pelto_client)
    target_compile_definitions(test_${name} PRIVATE PELTO_XML_FIXTURES="${PELTO_XML_FIXTURES_DIR}")
endforeach()

# The account notification hub, and the queues where refused uploads and downloads wait.
pelto_test(test_notificationhub SOURCES notificationhub.cpp LINKS pelto_client)
pelto_test(test_parkedrequests SOURCES parkedrequests.cpp LINKS pelto_upload pelto_download)

# Against the local service: the identity on every request, the service's own replies read
# by the records, and service tasks with refused credentials.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_requestidentity SOURCES requestidentity.cpp clientenv.h servicenetwork.h
        LINKS pelto_client Qt5::Network TIMEOUT 180)
    pelto_localservice_test(test_servicereplies SOURCES servicereplies.cpp clientenv.h servicefixture.h
        servicenetwork.h LINKS pelto_client Qt5::Network TIMEOUT 180)
    pelto_localservice_test(test_servicetasks SOURCES servicetasks.cpp clientenv.h servicefixture.h
        servicenetwork.h xmlfixture.h LINKS pelto_client Qt5::Network TIMEOUT 240)
    target_compile_definitions(test_servicetasks PRIVATE PELTO_XML_FIXTURES="${PELTO_XML_FIXTURES_DIR}")
endif()
