# A test that can only fail, for a test that could not be built.
message(FATAL_ERROR "${MESSAGE}")
