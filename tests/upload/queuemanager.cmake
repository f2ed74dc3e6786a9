# The upload queue manager against a real backup database, read back with sqlite3; its copy
# requests answered by python3-zmq stand-ins of the shadow-copy service.
pelto_test(test_upload_queuemanager SOURCES queuemanager.cpp ../backup/db/dbfixture.h lockedfiles.h
           LINKS pelto_upload Qt5::Sql TIMEOUT 300)
target_compile_definitions(test_upload_queuemanager PRIVATE QT_FORCE_ASSERTS
    PELTO_PYTHON="${PELTO_PYTHON}"
    VSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/vss/vsspeer.py")
