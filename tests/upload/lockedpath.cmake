# The upload engine end to end: queue manager, database, uploader against the local service
# over TLS, and the real PeltoVSS for locked files.
if(COMMAND pelto_localservice_test)
    pelto_localservice_test(test_upload_lockedpath SOURCES lockedpath.cpp lockedfiles.h uploadaccount.h ../backup/db/dbfixture.h
                            ../client/appstatefixture.h LINKS pelto_upload Qt5::Network Qt5::Sql TIMEOUT 300)
    target_compile_definitions(test_upload_lockedpath PRIVATE QT_FORCE_ASSERTS
        PELTO_PYTHON="${PELTO_PYTHON}"
        VSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/vss/vsspeer.py"
        PELTO_VSS_PROGRAM="$<TARGET_FILE:PeltoVSS>")
    add_dependencies(test_upload_lockedpath PeltoVSS)
endif()
