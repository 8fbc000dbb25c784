#include "sysutil/formfileheader.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <sstream>

TEST(FormFileHeader, WrittenAndReadBack) {
    FormFileHeader made("Telvora", "TaskSet", "3", "cvtm", "1.2");
    EXPECT_EQ(made.isValid(), 1);
    const passwd* pw = getpwuid(geteuid());
    const RWEString owner = pw ? pw->pw_name : "<noPWEntry>";
    EXPECT_EQ(made.originalOwner(), owner);

    std::stringstream text;
    EXPECT_EQ(made.write(text), 1);
    EXPECT_EQ(text.str(),
              "(formFileType Telvora TaskSet\n  (formatVersion 3)\n"
              "  (generatedByApplication cvtm 1.2)\n  (originalOwner " +
                  owner + ")\n)\n# Local Variables:\n# mode: formfile\n# End:\n");

    FormFileHeader read(text);
    EXPECT_EQ(read.isValid(), 1);
    EXPECT_EQ(read.productName(), "Telvora");
    EXPECT_EQ(read.fileType(), "TaskSet");
    EXPECT_EQ(read.formatVersion(), "3");
    EXPECT_EQ(read.generatedByApplication(), "cvtm");
    EXPECT_EQ(read.applicationVersion(), "1.2");
    EXPECT_EQ(read.originalOwner(), owner);
}

TEST(FormFileHeader, OtherShapesDoNotValidate) {
    for (const char* text :
         {"(formFileType p t (formatVersion 1) (generatedByApplication a v) (originalOwner o) (x))",
          "(formFileType p t u (formatVersion 1) (generatedByApplication a v) (originalOwner o))",
          "(formFileTypes p t (formatVersion 1) (generatedByApplication a v) (originalOwner o))",
          "(formFileType p t (formatVersion 1) (generatedByApplication a v) (owner o))"}) {
        std::istringstream is(text);
        EXPECT_EQ(FormFileHeader(is).isValid(), 0) << text;
    }
    std::istringstream ok(
        "(formFileType p t (originalOwner o) (formatVersion) (generatedByApplication))");
    EXPECT_EQ(FormFileHeader(ok).isValid(), 1);
}

TEST(FormFileHeader, AStreamAtItsEndLeavesTheHeaderEmpty) {
    std::istringstream is("");
    is.get();
    FormFileHeader h(is);
    EXPECT_EQ(h.isValid(), 0);
    EXPECT_EQ(h.productName(), "");
    EXPECT_EQ(h.fileType(), "");
    EXPECT_EQ(h.formatVersion(), "");
    EXPECT_EQ(h.applicationVersion(), "");
    EXPECT_EQ(h.originalOwner(), "");
}
