// Linked into every test program: a test whose suite's SetUpTestSuite failed (an exception, a
// fatal assertion) fails. GoogleTest itself reports such tests as skipped, and CTest, whose
// pattern for the tests gtest_discover_tests finds is GoogleTest's "[  SKIPPED ]", would then
// count a broken fixture as a machine that lacks something: only a test that skips itself
// (GTEST_SKIP in the test or its fixture's SetUp) is to be a skip.

#include <gtest/gtest.h>

namespace {

class FailTestsOfFailedSuiteSetUp : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite == nullptr || !suite->ad_hoc_test_result().Failed()) return;
    // Recorded in the test's own result, so the test counts as failed, not skipped.
    ADD_FAILURE() << "the set-up of test suite " << test.test_suite_name()
                  << " failed (see above), so " << test.name() << " could not run";
  }
};

// A listener that raises failures must come before the one that prints the results.
[[maybe_unused]] const bool kFailTestsOfFailedSuiteSetUp = [] {
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  listeners.Append(new FailTestsOfFailedSuiteSetUp);
  if (printer != nullptr) listeners.Append(printer);
  return true;
}();

}  // namespace
