# The upload table model and the rate monitor behind both transfer tables, on a fake clock.
pelto_test(test_upload_table SOURCES uploadtable.cpp ../client/fakeclock.h LINKS pelto_upload pelto_download)
target_compile_definitions(test_upload_table PRIVATE QT_FORCE_ASSERTS)
