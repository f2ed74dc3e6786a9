# The hash post and the multipart upload as raw bytes on a plain QTcpServer, the upload body
# device on its own, and both requests taken by the local service over TLS.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_upload_requests SOURCES uploadrequests.cpp LINKS pelto_upload Qt5::Network
                            TIMEOUT 180)
    target_compile_definitions(test_upload_requests PRIVATE
        PELTO_SECRET_PUBLIC_KEY_FILE="${PELTO_SECRET_PUBLIC_KEY_FILE}")
endif()
