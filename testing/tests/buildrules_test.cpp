// The build's shared rules (cmake/Telvora.cmake) on a scratch project of their own: a
// library without sources yet links from a generated empty source, which a second configure
// leaves as it was, so that a build after it has nothing to compile or link; a test that
// skips itself shows in CTest's summary as skipped, not as passed.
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

TEST(BuildRules, ATestThatSkipsItselfShowsAsSkippedInCTest) {
    const char* source = std::getenv("TELVORA_SOURCE_DIR");
    ASSERT_TRUE(source && *source) << "TELVORA_SOURCE_DIR is not set";
    tvtest::ScratchDir dir;
    // The tree's test registration, with a stand-in for the shared test helpers.
    dir.write("CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(scratch LANGUAGES CXX)\n"
                                "set(TELVORA_TESTS ON)\nenable_testing()\nfind_package(GTest REQUIRED)\n"
                                "include(GoogleTest)\nadd_library(telvora_testing INTERFACE)\n"
                                "include(" + std::string(source) + "/cmake/Telvora.cmake)\nadd_subdirectory(lib)\n");
    for (const char* folder : {"lib/include", "lib/src", "lib/tests"}) fs::create_directories(dir.file(folder));
    dir.write("lib/CMakeLists.txt", "telvora_library(lib)\n");
    dir.write("lib/src/lib.cpp", "int libValue() { return 1; }\n");
    // One program with a test that skips beside one that passes, one whose only test skips.
    dir.write("lib/tests/some_test.cpp", "#include <gtest/gtest.h>\n"
                                         "TEST(Some, Skips) { GTEST_SKIP() << \"needs another user\"; }\n"
                                         "TEST(Some, Passes) { EXPECT_EQ(1, 1); }\n");
    dir.write("lib/tests/all_test.cpp", "#include <gtest/gtest.h>\n"
                                        "TEST(All, Skips) { GTEST_SKIP() << \"needs another user\"; }\n");
    const std::string build = dir.file("build");
    tvtest::ProgramOptions options;
    options.limitMillis = 240000;
    options.mergeErr = true;
    const tvtest::ProgramRun configured =
        tvtest::runProgram({CMAKE_PROGRAM, "-S", dir.path().string(), "-B", build, "-G", CMAKE_GENERATOR_NAME,
                            "-DCMAKE_MAKE_PROGRAM=" MAKE_PROGRAM},
                           options);
    ASSERT_EQ(configured.status, 0) << configured.out;
    const tvtest::ProgramRun built = tvtest::runProgram({CMAKE_PROGRAM, "--build", build}, options);
    ASSERT_EQ(built.status, 0) << built.out;
    const std::string ctest = (fs::path(CMAKE_PROGRAM).parent_path() / "ctest").string();
    const tvtest::ProgramRun run = tvtest::runProgram({ctest, "--test-dir", build}, options);
    EXPECT_EQ(run.status, 0) << run.out;
    // The progress line of a test ("1/3 Test #1: NAME ....***Skipped 0.01 sec").
    const auto progress = [&](const std::string& name) {
        const size_t at = run.out.find(": " + name + " ");
        return at == std::string::npos ? std::string() : run.out.substr(at, run.out.find('\n', at) - at);
    };
    for (const std::string name : {"Some.Skips", "All.Skips"}) {
        EXPECT_NE(run.out.find(name + " (Skipped)"), std::string::npos) << name << "\n" << run.out;
        EXPECT_NE(progress(name).find("Skipped"), std::string::npos) << progress(name);
    }
    EXPECT_NE(progress("Some.Passes").find("Passed"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Some.Passes (Skipped)"), std::string::npos) << run.out;
}
