# The Explorer link's shared definition (platform/shelllink), as both ends link it.
pelto_test(test_shelllink SOURCES shelllinktest.cpp LINKS pelto_shelllink)
