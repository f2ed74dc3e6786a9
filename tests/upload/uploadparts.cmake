# The small pieces the uploader and its instances share: stage counter, delays, error record
# and body classification, action texts, the upload rate limiter, byte size texts.
pelto_test(test_upload_parts SOURCES uploadparts.cpp ../client/fakeclock.h LINKS pelto_upload)
target_compile_definitions(test_upload_parts PRIVATE QT_FORCE_ASSERTS)
