# Tests run the packer program qelbox-pack: every test program depends on it
# through the test support library.
add_dependencies(testsupport qelbox-pack)
