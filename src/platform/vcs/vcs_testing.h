#pragma once

// A test fixture with a scratch directory of its own, removed afterwards.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/file.h"
#include "base/proc.h"

namespace zelko::vcs::testing {

class ScratchDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/vcs-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        (void)base::RunCapture({"/bin/rm", "-rf", dir_}, {}, std::chrono::seconds(30));
    }
    // Writes a file of the scratch directory and gives its path.
    std::string Write(const std::string& name, std::string_view bytes) {
        std::string path = dir_ + "/" + name;
        EXPECT_TRUE(base::WriteFile(path, bytes, 0644).ok());
        return path;
    }

    std::string dir_;
};

}  // namespace zelko::vcs::testing
