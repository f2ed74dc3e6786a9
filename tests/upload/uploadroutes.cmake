# The local service's upload routes (hash post, multipart upload) against the real program
# over TLS; Python unittest with the local service's own test helpers.
pelto_python_test(localservice_upload test_upload_routes)
