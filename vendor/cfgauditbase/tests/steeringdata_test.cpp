// The steering data as the spreadsheet macro reads it: every attribute on a line of its
// own in the fixed order, checked by an independent Python reading of the written file;
// values that would add lines, failed writes, and the abort on an unknown name.
#include "cfgauditbase/steeringdata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "kitext/exception.h"
#include "testing/peer.h"
#include "testing/program.h"
#include "testing/scratch.h"
#include "testing/thrown.h"

namespace {

using Setter = void (HarnexSteeringData::*)(const RWEString&);

std::string written(HarnexSteeringData& s) {
    std::ostringstream os;
    s.write(os);
    return os.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// "v1", "v2", ...: a value of its own for each attribute.
std::string numbered(size_t n) {
    std::string v = "v";
    v += std::to_string(n);
    return v;
}

// A Python reading of the file: its SHA-256, its size, and each line's name and value.
std::string pythonReading(const std::string& path) {
    const char* script =
        "import hashlib, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "print(hashlib.sha256(data).hexdigest(), len(data))\n"
        "for line in data.split(b'\\n')[:-1]:\n"
        "    name, tab, value = line.partition(b'\\t')\n"
        "    print(name.decode('latin-1'), '=', value.decode('latin-1'), sep='')\n";
    const tvtest::ProgramRun run = tvtest::runProgram({tvtest::python3(), "-c", script, path});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

TEST(SteeringData, AFreshObjectWritesEveryAttributeEmptyInOrder) {
    tvtest::ScratchDir dir;
    const std::string path = dir.file("steering");
    {
        HarnexSteeringData s;
        std::ofstream os(path, std::ios::binary);
        s.write(os);
    }
    const std::vector<std::string> reading = lines(pythonReading(path));
    ASSERT_EQ(reading.size(), 59u);
    EXPECT_EQ(reading[0], "93b8dc81c525c87ff8c29dec0989f8dbd5242d8876bd65b7d11f259ef4de13b0 704");
    for (int i = 0; i < HarnexSteeringData::_attributeCount; ++i)
        EXPECT_EQ(reading[static_cast<size_t>(i) + 1],
                  std::string(HarnexSteeringData::_attributeNames[i]) + "=");
    HarnexSteeringData s;
    EXPECT_EQ(s.CRSaveSheetFile(), "");
}

TEST(SteeringData, SettersFillTheirOwnLinesAndKeepTheOrder) {
    HarnexSteeringData s;
    s.NA_lab3("third");  // before NA_file1: the order stays
    s.NA_file1("/spool/CVPabc123");
    s.runMacro(multiSheetMacro);
    std::vector<std::string> got = lines(written(s));
    ASSERT_EQ(got.size(), 58u);
    EXPECT_EQ(got[0], "RunMacro\t2");
    EXPECT_EQ(got[5], "NA_file1\t/spool/CVPabc123");
    EXPECT_EQ(got[17], "NA_lab3\tthird");
    s.runMacro(singleSheetMacro);
    s.NA_lab3("later");
    got = lines(written(s));
    EXPECT_EQ(got[0], "RunMacro\t1");
    EXPECT_EQ(got[17], "NA_lab3\tlater");

    // Each setter of the table, in file order from the second attribute on.
    const std::vector<Setter> setters = {
        &HarnexSteeringData::PFTemplateName, &HarnexSteeringData::PFDataFileName,
        &HarnexSteeringData::CRSDataFile, &HarnexSteeringData::NA_numfiles,
        &HarnexSteeringData::NA_file1, &HarnexSteeringData::NA_file2,
        &HarnexSteeringData::NA_file3, &HarnexSteeringData::NA_file4,
        &HarnexSteeringData::NA_file5, &HarnexSteeringData::NA_file6,
        &HarnexSteeringData::NA_file7, &HarnexSteeringData::NA_file8,
        &HarnexSteeringData::NA_file9, &HarnexSteeringData::NA_file10,
        &HarnexSteeringData::NA_lab1, &HarnexSteeringData::NA_lab2,
        &HarnexSteeringData::NA_lab3, &HarnexSteeringData::NA_lab4,
        &HarnexSteeringData::NA_lab5, &HarnexSteeringData::NA_lab6,
        &HarnexSteeringData::NA_lab7, &HarnexSteeringData::NA_lab8,
        &HarnexSteeringData::NA_lab9, &HarnexSteeringData::NA_lab10,
        &HarnexSteeringData::CRUserDefinedMacro, &HarnexSteeringData::CROrientation,
        &HarnexSteeringData::CRReduction, &HarnexSteeringData::CRManReductionRatio,
        &HarnexSteeringData::CRFitToPagesTall, &HarnexSteeringData::CRFitToPagesWide,
        &HarnexSteeringData::CRPrint, &HarnexSteeringData::CRScreen,
        &HarnexSteeringData::CRSaveSheetDir,
        static_cast<Setter>(&HarnexSteeringData::CRSaveSheetFile),
        &HarnexSteeringData::CRSaveAsType, &HarnexSteeringData::CRInteractive,
        &HarnexSteeringData::PFTemplate0, &HarnexSteeringData::PFTemplate1,
        &HarnexSteeringData::PFTemplate2, &HarnexSteeringData::PFTemplate3,
        &HarnexSteeringData::PFFrtech0, &HarnexSteeringData::PFFrtech1,
        &HarnexSteeringData::PFFrtech2, &HarnexSteeringData::PFFrtech3,
        &HarnexSteeringData::PFWorkbookName, &HarnexSteeringData::PFTemplate4,
        &HarnexSteeringData::PFTemplate5, &HarnexSteeringData::PFFrtech4,
        &HarnexSteeringData::PFFrtech5, &HarnexSteeringData::PFMcell1,
        &HarnexSteeringData::PFMcell2, &HarnexSteeringData::PFMcell3,
        &HarnexSteeringData::PFMcell4, &HarnexSteeringData::PFMcell5,
        &HarnexSteeringData::PFMcell6, &HarnexSteeringData::PFKivarroTemplate,
        &HarnexSteeringData::PFKivarroWorkbook};
    ASSERT_EQ(setters.size(), 57u);
    HarnexSteeringData all;
    for (size_t i = 0; i < setters.size(); ++i) (all.*setters[i])(numbered(i + 1).c_str());
    got = lines(written(all));
    for (size_t i = 0; i < setters.size(); ++i)
        EXPECT_EQ(got[i + 1],
                  std::string(HarnexSteeringData::_attributeNames[i + 1]) + "\t" + numbered(i + 1));
    EXPECT_EQ(all.CRSaveSheetFile(), "v34");
}

TEST(SteeringData, AValueCannotAddLines) {
    struct Case {
        const char* value;
        const char* line;
    };
    for (const Case c : {Case{"a\tb\nRunMacro\t9", "CRSaveSheetFile\ta b RunMacro 9"},
                         Case{"cell 7\r\nPFWorkbookName\tevil", "CRSaveSheetFile\tcell 7  PFWorkbookName evil"},
                         Case{"plain name.xls", "CRSaveSheetFile\tplain name.xls"}}) {
        HarnexSteeringData s;
        s.CRSaveSheetFile(c.value);
        const std::vector<std::string> got = lines(written(s));
        ASSERT_EQ(got.size(), 58u) << c.value;
        EXPECT_EQ(got[34], c.line);
        EXPECT_EQ(got[0], "RunMacro\t");
        EXPECT_EQ(std::string(s.CRSaveSheetFile().data()), std::string(c.line).substr(16));
    }
}

// Takes the first `room` bytes, then refuses every write.
class SmallBuffer : public std::streambuf {
  public:
    explicit SmallBuffer(size_t room) : _room(room) {}
    std::string taken;

  protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        if (taken.size() >= _room) return traits_type::eof();
        taken += traits_type::to_char_type(c);
        return c;
    }

  private:
    size_t _room;
};

TEST(SteeringData, AFailedWriteThrowsAndKeepsWhatWasWritten) {
    const std::string failure = "Failed writing config report steering data to output stream.";
    HarnexSteeringData s;
    s.CRSDataFile("/spool/CVPxyz789");
    std::ofstream full("/dev/full");
    ASSERT_TRUE(full.is_open());
    EXPECT_EQ(tvtest::messageOf([&] { s.write(full); }), failure);

    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_EQ(tvtest::messageOf([&] { s.write(failed); }), failure);
    EXPECT_EQ(failed.str(), "");

    SmallBuffer small(40);
    std::ostream os(&small);
    EXPECT_EQ(tvtest::messageOf([&] { s.write(os); }), failure);
    EXPECT_EQ(small.taken, std::string("RunMacro\t\nPFTemplateName\t\nPFDataFileName\t\nCRSDataFile\t/spool/CVPxyz789\n").substr(0, 40));
}

TEST(SteeringDataDeathTest, AnUnknownAttributeAbortsWithATraceLine) {
    HarnexSteeringData s;
    EXPECT_DEATH(s.setValue("RunMacros", "1"),
                 "HarnexSteeringData::setValue\\(\\).*Program Error\\. Invalid attribute name for "
                 "config report steering data: RunMacros");
}

}  // namespace
