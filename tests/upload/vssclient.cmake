# The shadow-copy client: copy locations on fake free space, conversations with python3-zmq
# stand-in services on free ports, and a batch copied by the real PeltoVSS.
pelto_test(test_upload_vssclient SOURCES vssclienttest.cpp lockedfiles.h LINKS pelto_upload Qt5::Network TIMEOUT 300)
target_compile_definitions(test_upload_vssclient PRIVATE
    PELTO_PYTHON="${PELTO_PYTHON}"
    VSS_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/vss/vsspeer.py"
    PELTO_VSS_PROGRAM="$<TARGET_FILE:PeltoVSS>")
add_dependencies(test_upload_vssclient PeltoVSS)
