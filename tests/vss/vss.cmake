# The shadow-copy service. In process: its log, its file copy and its work requests (with a
# snapshot layer that fails at a chosen step). From the outside: the program PeltoVSS and its
# service command line against python3-zmq peers (vsspeer.py, Debian's python3-zmq).
set(VSS_TEST_DEFINITIONS
    PELTO_PYTHON="${PELTO_PYTHON}"
    VSS_PEER_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/vsspeer.py"
    PELTO_VSS_PROGRAM="$<TARGET_FILE:PeltoVSS>")

# In another language, so that the log's English dates are seen to stay English.
pelto_test(test_vss_request SOURCES requesttest.cpp LINKS pelto_vss Qt5::Network ENV "LC_ALL=de_DE.UTF-8")
target_compile_definitions(test_vss_request PRIVATE ${VSS_TEST_DEFINITIONS})

pelto_test(test_vss_service SOURCES servicetest.cpp LINKS pelto_vsslink Qt5::Network TIMEOUT 300)
target_compile_definitions(test_vss_service PRIVATE ${VSS_TEST_DEFINITIONS})
add_dependencies(test_vss_service PeltoVSS)
# One case runs the service on its default ports.
set_tests_properties(test_vss_service PROPERTIES RESOURCE_LOCK pelto_vss_default_ports)
