// A program replaces the library's error sink by defining its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysutil/configerror.h"
#include "sysutil/formfile.h"

namespace {
std::vector<std::string> received;
}  // namespace

void configenverrorhandler(const char* message) {
    if (message) received.emplace_back(message);
}

TEST(ConfigErrorSink, AProgramDefinitionReplacesTheDefault) {
    FormFileEntry e;
    EXPECT_EQ(e.readFromString("(unclosed"), 0);
    EXPECT_EQ(received,
              (std::vector<std::string>{"FormFileEntry::getstring - unexpected end of file\n",
                                        "FormFileEntry::read unexpected EOF\n"}));
}
