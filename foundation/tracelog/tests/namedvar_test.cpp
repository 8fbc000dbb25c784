#include "tracelog/namedvar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "tracelog/logstream.h"
#include "tracelog/trace.h"

namespace {

std::string tempPath(const char* stem) {
    return ::testing::TempDir() + stem + std::to_string(getpid());
}

// Captures what the trace output writes while it lives.
class CapturedTrace {
  public:
    CapturedTrace() { CvLogStream::setstream(&os_); }
    ~CapturedTrace() { CvLogStream::setstream(nullptr); }
    std::string text() const { return os_.str(); }

  private:
    std::ostringstream os_;
};

}  // namespace

TEST(NamedVariable, PathsAndGroups) {
    CvGlobalNamedVariable& ab = CvGlobalNamedVariable::create("a.b");
    EXPECT_EQ(&CvGlobalNamedVariable::create("a.b"), &ab);
    EXPECT_EQ(&CvGlobalNamedVariable::create("a", "b"), &ab);
    EXPECT_EQ(ab.path(), "a.b");
    EXPECT_EQ(ab.name(), "b");
    EXPECT_EQ(&CvGlobalNamedVariable::create("a.b."), &ab);

    CvGlobalNamedVariable& dotted = CvGlobalNamedVariable::create("Environment", "X.Y");
    CvGlobalNamedVariable& nested = CvGlobalNamedVariable::create("Environment.X.Y");
    EXPECT_NE(&dotted, &nested);
    EXPECT_EQ(dotted.name(), "X.Y");
    EXPECT_EQ(nested.name(), "Y");
    EXPECT_EQ(nested.path(), "Environment.X.Y");
}

TEST(NamedVariable, IntegerValueOfText) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"0x10", 0}, {"-5", -5}, {"Enable", 1}, {"12abc", 12}, {"  42", 42},
                 {"T", 1},    {"t", 1},   {"tr", 0},     {"off", 0},    {"", 0}};
    CvGlobalNamedVariable& v = CvGlobalNamedVariable::create("test.int");
    for (const auto& c : cases) {
        v.setValue(c.text);
        EXPECT_EQ(v.intValue(), c.value) << c.text;
        EXPECT_TRUE(v.hasValue());
    }
    v.setValue(7);
    EXPECT_EQ(v.text(), "7");
    EXPECT_EQ(v.intValue(), 7);
    EXPECT_EQ(v.oldValue(), "");
    v.setValue(static_cast<const char*>(nullptr));
    EXPECT_FALSE(v.hasValue());
    EXPECT_EQ(v.intValue(), 0);
    EXPECT_EQ(v.oldValue(), "7");
}

TEST(NamedVariable, ReadersNeverSeeFreedOrTornValues) {
    CvGlobalNamedVariable& v = CvGlobalNamedVariable::create("test.race");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) v.setValue(i % 2 ? "value-one-long-enough-for-heap" : "2");
        stop = true;
    });
    while (!stop) {
        auto text = v.value();
        if (text) {
            EXPECT_TRUE(*text == "value-one-long-enough-for-heap" || *text == "2");
        }
        const int n = v.intValue();
        EXPECT_TRUE(n == 0 || n == 2);
    }
    writer.join();
}

TEST(Properties, FileSetsSwitchesAndIgnoresWhatIsNotAName) {
    const std::string path = tempPath("props");
    {
        std::ofstream f(path, std::ios::binary);
        f << "; trace line layout\n"
             "Environment.CV_TRACE_SHOW_DATE = yes   ; month and day\n"
             "Environment.CV_TRACE_SHOW_MS = 1\r\n"
             "p.spaced name = value with blanks \t\r\n"
             "p.nothing =\n"
             "p.hash#x = 1\n"
             "p.colon:x = 1\n"
             "p.cafe = caf\xc3\xa9\n"
             "p.latin = caf\xe9\n"
             "p.cut = before;after\n";
    }
    CvEnvironment showDate("CV_TRACE_SHOW_DATE");
    CvGlobalProperty("p.nothing", "kept");
    {
        CapturedTrace trace;
        CvGlobalProperty::ReadPropertiesFile(path.c_str());
    }
    EXPECT_TRUE(showDate);
    EXPECT_EQ(showDate.text(), "yes");
    EXPECT_EQ(CvGlobalNamedVariable::create("Environment.CV_TRACE_SHOW_MS").intValue(), 1);
    EXPECT_EQ(CvGlobalNamedVariable::create("p.spacedname").text(), "value with blanks");
    EXPECT_EQ(CvGlobalNamedVariable::create("p.nothing").text(), "kept");
    EXPECT_EQ(CvGlobalNamedVariable::create("p.cafe").text(), "caf\xc3\xa9");
    EXPECT_EQ(CvGlobalNamedVariable::create("p.latin").text(), "caf\xe9");
    EXPECT_EQ(CvGlobalNamedVariable::create("p.cut").text(), "before");
    EXPECT_FALSE(CvGlobalNamedVariable::create("p.hash").hasValue());
    EXPECT_FALSE(CvGlobalNamedVariable::create("p.colon:x").hasValue());

    // A blank after "=" removes the value; a default does not overwrite a set value.
    {
        std::ofstream f(path, std::ios::binary);
        f << "Environment.CV_TRACE_SHOW_DATE = ;\n";
    }
    CvGlobalProperty::ReadPropertiesFile(path.c_str());
    EXPECT_FALSE(showDate.isSet());
    CvGlobalProperty withDefault("p.cafe", "other");
    EXPECT_EQ(withDefault.variable().text(), "caf\xc3\xa9");
    CvGlobalProperty::ReadPropertiesFile("/nonexistent/telvora.props");
    unlink(path.c_str());
}

TEST(Properties, LongLinesAreAppliedWholeAndReadingGoesOn) {
    const std::string path = tempPath("long");
    const std::string longValue(590, 'v');
    {
        std::ofstream f(path);
        f << "q.one = 1\nq.two = 2\nq.three = " << longValue << "\nq.four = 4\n";
    }
    CvGlobalProperty::ReadPropertiesFile(path.c_str());
    EXPECT_EQ(CvGlobalNamedVariable::create("q.three").text(), longValue);
    EXPECT_EQ(CvGlobalNamedVariable::create("q.four").text(), "4");
    unlink(path.c_str());
}

TEST(Properties, SecretValuesAreMaskedInTheTrace) {
    const std::string path = tempPath("secret");
    {
        std::ofstream f(path);
        f << "db.Password = hunter2\napi.KEY = abc123\nplain.name = visible\n";
    }
    std::string traced;
    {
        CapturedTrace trace;
        CvGlobalProperty::ReadPropertiesFile(path.c_str());
        traced = trace.text();
    }
    EXPECT_EQ(traced.find("hunter2"), std::string::npos);
    EXPECT_EQ(traced.find("abc123"), std::string::npos);
    EXPECT_NE(traced.find("|******"), std::string::npos);
    EXPECT_NE(traced.find("plain.name"), std::string::npos);
    EXPECT_NE(traced.find("|visible"), std::string::npos);
    EXPECT_EQ(CvGlobalNamedVariable::create("db.Password").text(), "hunter2");
    unlink(path.c_str());
}

TEST(Properties, FileChangesTheTraceLayoutAtRunTime) {
    const std::string path = tempPath("layout");
    {
        std::ofstream f(path);
        f << "Environment.CV_TRACE_HIDE_THREAD = 1\nEnvironment.CV_TRACE_HIDE_DATETIME = 1\n";
    }
    CvGlobalProperty::ReadPropertiesFile(path.c_str());
    std::ostringstream os;
    CvTraceStatic::output("F()", "m", os);
    EXPECT_EQ(os.str(), "F()                                     |m\n");
    CvEnvironment("CV_TRACE_HIDE_THREAD").putEnv(nullptr);
    CvEnvironment("CV_TRACE_HIDE_DATETIME").putEnv(nullptr);
    unlink(path.c_str());
}
