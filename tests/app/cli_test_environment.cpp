// Every run of the programs in these tests keeps its data (the change journal among them) and its
// configuration in a folder of the test program's own, never in the user's home. A test that
// gives XDG_DATA_HOME for a run itself overrides it there.
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class TPrivateHome : public ::testing::Environment {
public:
    void SetUp() override {
        fHome = std::make_unique<TTempDir>();
        ::setenv("XDG_DATA_HOME", (*fHome / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (*fHome / "config").c_str(), 1);
    }
    void TearDown() override { fHome.reset(); }

private:
    std::unique_ptr<TTempDir> fHome;
};

[[maybe_unused]] const ::testing::Environment* const kPrivateHome =
    ::testing::AddGlobalTestEnvironment(new TPrivateHome);

} // namespace
