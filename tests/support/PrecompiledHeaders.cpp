// The unit that makes the tests' precompiled header (tv_test_pch in
// tests/CMakeLists.txt); the headers come with it, nothing else is needed.
