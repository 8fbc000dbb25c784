#include "sysutil/directory.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "testing/logsink.h"
#include "testing/scratch.h"

using tvtest::readText;
using tvtest::ScratchDir;
using tvtest::writeText;

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> names(Directory_iterator& it) {
    std::set<std::string> found;
    for (RWEString n = it(); !n.isNull(); n = it()) found.insert(n.str());
    return found;
}

// A tree with files, a subdirectory with files, a link to a directory outside the tree
// and a link to a file outside it.
struct Tree {
    explicit Tree(const ScratchDir& dir) : root(dir.file("tree")), outside(dir.file("outside")) {
        for (const std::string& d : {root, root + "/sub", root + "/sub/deeper", outside})
            ::mkdir(d.c_str(), 0755);
        for (const std::string& f :
             {root + "/a", root + "/sub/b", root + "/sub/deeper/c", outside + "/keep"})
            writeText(f, "x");
        ::symlink(outside.c_str(), (root + "/to-outside").c_str());
        ::symlink((outside + "/keep").c_str(), (root + "/sub/to-file").c_str());
    }
    std::string root, outside;
};

}  // namespace

TEST(DirectoryTest, CreateMakesEveryMissingParent) {
    ScratchDir dir{ScratchDir::Enter};
    const std::string base = dir.path().string();
    Directory nested((base + "/a//b/").c_str());
    EXPECT_EQ(nested.create(), 1);
    EXPECT_EQ(Directory::exists((base + "/a/b").c_str()), 1);
    EXPECT_EQ(nested.create(), 1) << "existing directories are fine";
    EXPECT_EQ(Directory("rel/x").create(), 1) << "relative to the working directory";
    EXPECT_EQ(Directory::exists("rel/x"), 1);

    writeText(base + "/plain", "x");
    EXPECT_EQ(Directory((base + "/plain/sub").c_str()).create(), -1);
    EXPECT_EQ(Directory("").create(), 0);
    EXPECT_EQ(Directory("/").create(), 0);

    EXPECT_EQ(Directory::exists((base + "/missing").c_str()), 0);
    EXPECT_EQ(Directory::exists((base + "/plain").c_str()), 0);
    EXPECT_EQ(Directory::exists((base + "/plain/x").c_str()), 0);
    EXPECT_EQ(Directory::createsingledir((base + "/a").c_str()), -1);
}

TEST(DirectoryTest, DeepDeleteRemovesTheTreeButNothingOutsideIt) {
    ScratchDir dir{ScratchDir::Enter};
    Tree tree(dir);
    Directory root(tree.root.c_str());
    EXPECT_EQ(root.deepDelete(), 1);
    EXPECT_FALSE(exists(tree.root));
    EXPECT_EQ(readText(tree.outside + "/keep"), "x");
}

TEST(DirectoryTest, DeepDeleteRefusesLinksAndNonDirectories) {
    ScratchDir dir{ScratchDir::Enter};
    Tree tree(dir);
    const std::string link = dir.file("link-to-tree");
    ASSERT_EQ(::symlink(tree.root.c_str(), link.c_str()), 0);
    for (const std::string& path : {link, link + "/", tree.root + "/a", dir.file("missing")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Directory(path.c_str()).deepDelete(), 0);
    }
    EXPECT_TRUE(exists(tree.root + "/a"));
    EXPECT_TRUE(exists(tree.root + "/sub/deeper/c"));
    EXPECT_TRUE(exists(link));

    Directory_iterator it(RWEString(tree.root.c_str()), Diriter_any);
    EXPECT_EQ(Directory().rmComponents(it), 1);
    EXPECT_FALSE(exists(tree.root));
    EXPECT_TRUE(exists(tree.outside + "/keep"));
}

TEST(DirectoryTest, DeepDeleteAtRemovesADirectoryOfTheOpenFolderButNeverALinkOrAnOtherName) {
    ScratchDir dir{ScratchDir::Enter};
    Tree tree(dir);
    ASSERT_EQ(::symlink(tree.root.c_str(), dir.file("link-to-tree").c_str()), 0);
    const int folder = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const char* name : {"link-to-tree", "..", ".", "tree/sub", "", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Directory::deepDeleteAt(folder, name), 0);
    }
    EXPECT_TRUE(exists(tree.root + "/sub/deeper/c"));
    EXPECT_TRUE(exists(dir.file("link-to-tree")));
    EXPECT_EQ(Directory::deepDeleteAt(folder, "tree"), 1);
    EXPECT_FALSE(exists(tree.root));
    EXPECT_EQ(readText(tree.outside + "/keep"), "x");
    ::close(folder);
}

TEST(DirectoryTest, IteratorFiltersByType) {
    ScratchDir dir{ScratchDir::Enter};
    Tree tree(dir);
    ASSERT_EQ(::mkfifo((tree.root + "/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((tree.root + "/gone").c_str(), (tree.root + "/dangling").c_str()), 0);
    const struct {
        Diriter_file_type type;
        std::set<std::string> names;
    } cases[] = {
        {Diriter_regular, {"a"}},
        {Diriter_directory, {".", "..", "sub", "to-outside"}},
        {Diriter_any, {".", "..", "a", "sub", "to-outside", "pipe", "dangling"}},
        {Diriter_regular_nolink, {"a"}},
        {Diriter_fifo, {"pipe"}},
        {static_cast<Diriter_file_type>(9), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        Directory_iterator it(RWEString(tree.root.c_str()), c.type);
        EXPECT_EQ(names(it), c.names);
        EXPECT_TRUE(it().isNull()) << "the end stays the end";
    }
    Directory sub((tree.root + "/sub").c_str());
    Directory_iterator it(sub, Diriter_regular);
    EXPECT_EQ(names(it), std::set<std::string>({"b", "to-file"}));
    it.reset(RWEString(dir.file("missing").c_str()), Diriter_any);
    EXPECT_TRUE(it().isNull());
}

TEST(DirectoryTest, WritabilityAndUniqueNames) {
    ScratchDir dir{ScratchDir::Enter};
    Directory here(dir.path().string().c_str());
    EXPECT_EQ(here.isWriteable(), 1);
    Directory_iterator empty(here, Diriter_regular);
    EXPECT_TRUE(empty().isNull()) << "the probe file is gone";

    const RWEString first = here.uniqueFilename("report");
    const RWEString second = here.uniqueFilename("report");
    ASSERT_FALSE(first.isNull());
    EXPECT_NE(first, second);
    EXPECT_EQ(first.view().substr(0, dir.path().string().size() + 6),
              dir.path().string() + "/repor");
    struct stat st {};
    ASSERT_EQ(::lstat(first.data(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Directory missing(dir.file("missing").c_str());
    EXPECT_EQ(missing.isWriteable(), 0);
    EXPECT_EQ(missing.uniqueFilename("x"), "");
    EXPECT_EQ(Directory("").isWriteable(), 0);
}
