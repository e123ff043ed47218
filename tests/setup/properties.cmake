# The install and package tests build the program through make in this build
# folder, so none may run beside another test.
set(suite_properties TIMEOUT 300 RUN_SERIAL TRUE)
