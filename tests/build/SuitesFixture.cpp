// Read, never compiled: the suites the suite check (cmake/CheckTestSuites.cmake) must find here.
// Listed: Listed, Prefixed (an instantiation's prefix), Ghost (in no source). Not listed:
// Unlisted (TEST_F) and Fixture (instantiated without a prefix). Commented out, not a suite:
// TEST(Commented, a).
TEST(Listed, One) {}
TEST_F(Unlisted, Two) {}
TEST_P(Params, Three) {}
INSTANTIATE_TEST_SUITE_P(Prefixed, Params, testing::Values(1));
INSTANTIATE_TEST_SUITE_P(, Fixture, testing::Values(2));
/* TEST(CommentedToo, b) {} */
