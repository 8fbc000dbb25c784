// The build's shared rules (cmake/Telvora.cmake) on a scratch project of their own: a
// library without sources yet links from a generated empty source, which a second configure
// leaves as it was, so that a build after it has nothing to compile or link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/program.h"
#include "testing/scratch.h"

namespace fs = std::filesystem;

TEST(BuildRules, ASecondConfigureLeavesTheEmptySourceOfALibraryAsItWas) {
    const char* source = std::getenv("TELVORA_SOURCE_DIR");
    ASSERT_TRUE(source && *source) << "TELVORA_SOURCE_DIR is not set";
    tvtest::ScratchDir dir;
    dir.write("CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(scratch LANGUAGES CXX)\n"
                                "include(" + std::string(source) + "/cmake/Telvora.cmake)\nadd_subdirectory(nosources)\n");
    fs::create_directories(dir.file("nosources/include"));
    dir.write("nosources/CMakeLists.txt", "telvora_library(nosources)\n");
    const std::string build = dir.file("build");
    tvtest::ProgramOptions options;
    options.limitMillis = 240000;
    options.mergeErr = true;
    auto configure = [&] {
        return tvtest::runProgram({CMAKE_PROGRAM, "-S", dir.path().string(), "-B", build, "-G", CMAKE_GENERATOR_NAME,
                                   "-DCMAKE_MAKE_PROGRAM=" MAKE_PROGRAM},
                                  options);
    };
    const tvtest::ProgramRun first = configure();
    ASSERT_EQ(first.status, 0) << first.out;
    const tvtest::ProgramRun built = tvtest::runProgram({CMAKE_PROGRAM, "--build", build}, options);
    ASSERT_EQ(built.status, 0) << built.out;
    const fs::path empty = fs::path(build) / "nosources/nosources_empty.cpp";
    ASSERT_TRUE(fs::exists(empty)) << built.out;
    const fs::file_time_type before = fs::last_write_time(empty);

    const tvtest::ProgramRun second = configure();
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(fs::last_write_time(empty), before);
    // The build after it checks its globs and compiles and links nothing.
    const tvtest::ProgramRun again = tvtest::runProgram({CMAKE_PROGRAM, "--build", build}, options);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out.find("Building"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Linking"), std::string::npos) << again.out;
}
