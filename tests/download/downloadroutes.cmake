# The local service's file content route (revisions, ranges, ignore-range) against the real
# program over TLS; Python unittest with the local service's own test helpers.
pelto_python_test(localservice_download test_download_routes)
