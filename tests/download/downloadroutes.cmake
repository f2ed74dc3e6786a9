# The local service's file content route (revisions, ranges, ignore-range) against the real
# program over TLS; Python unittest with the local service's own test helpers.
add_test(NAME localservice_download
         COMMAND ${PELTO_PYTHON} -B -m unittest -v test_download_routes
         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(localservice_download PROPERTIES
    LABELS localservice
    TIMEOUT 300
    ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/localservice;PELTO_LOCALSERVICE_SCRIPT=${PELTO_LOCALSERVICE_SCRIPT};PELTO_DEV_CA_CERT=${PELTO_DEV_CA_CERT};PELTO_DEV_SERVER_CERT=${PELTO_DEV_SERVER_CERT};PELTO_DEV_SERVER_KEY=${PELTO_DEV_SERVER_KEY};PELTO_TEST_TMP=${CMAKE_BINARY_DIR}/testtmp/localservice_download")
