// Games started by these tests, in process or as children, keep their
// preferences file in the build tree rather than in the user's home.
#include <cstdlib>

namespace {

const bool kPrefsHomeSet = [] { return setenv("XDG_DATA_HOME", TINPLATE_TEST_PREFS_HOME, 1) == 0; }();

}  // namespace
