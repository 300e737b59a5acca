// A fixture that gives each test a fresh directory of its own as the
// persistence directory (saves, clocks, states), and removes it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform.h"

class ScratchPersistenceDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = std::filesystem::temp_directory_path() /
               ("tinplate-persist-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(dir_);
        ASSERT_TRUE(gb_platform_set_persistence_dir(dir_.c_str()));
    }
    void TearDown() override {
        gb_platform_set_persistence_dir(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string in_dir(const std::string& file) const { return (dir_ / file).string(); }

    std::filesystem::path dir_;
};
