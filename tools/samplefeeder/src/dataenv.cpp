#include "samplefeeder/dataenv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include "kit/collectable.h"
#include "kit/collections.h"
#include "kit/regexp.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "kitext/tokenizer.h"
#include "kitext/zlib.h"
#include "sysutil/args.h"
#include "sysutil/directory.h"
#include "kit/leadingnumber.h"

namespace {

RWEString twoDigits(unsigned v) { return v < 10 ? "0" + RWEString(static_cast<int>(v)) : RWEString(static_cast<int>(v)); }

// The value of an option, or null when the option is absent.
const Arg* option(const Args& args, const char* name) { return args.arg(name); }

RWEString sampleFolder(const DataEnv& env, const RWDate& day) {
    return env.isWeekday(day) ? env.weekdayDir : env.weekendDir;
}

// The whole file, read into memory; false when it cannot be opened or read (a folder).
bool readFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace

DataEnv::~DataEnv() = default;

void DataEnv::usage(const char* program) {
    std::cerr << "Usage:" << (program ? program : "") << "\n"
              << "\t-weekdayDir <directory>\n"
              << "\t-weekendDir <directory>\n"
              << "\t-outputDir  <directory>\n"
              << "\t-frequency  <mins between 1..1440, default = 60>\n"
              << "\t-gzip <use gzip> \n"
              << "\t-start <start date '%m/%d/%Y; %H:%M:%S'>\n"
              << std::flush;
}

void DataEnv::parseArgs(int argc, char** argv) {
    const Args args(argc, argv);
    auto directory = [&args](const char* name, RWEString& field, bool required) {
        const Arg* a = option(args, name);
        if (!a && required) throw CvUsageException(RWEString("Missing argument ") + name);
        field = a ? a->value() : RWEString();
        if (Directory::exists(field.data()) == 0) throw CvUsageException(RWEString(name) + " does not exist: " + field);
    };
    directory("-weekdayDir", weekdayDir, true);
    directory("-weekendDir", weekendDir, true);
    directory("-outputDir", outputDir, false);
    if (const Arg* a = option(args, "-frequency")) {
        const RWEString typed = a->value();
        frequency = rwLeadingInt(typed.data());
        if (frequency < 1 || frequency > 1440)
            throw CvUsageException("-frequency must be between 1 and 1440, not " + typed);
    }
    if (const Arg* a = option(args, "-fileFilter")) fileFilter = a->value();
    if (option(args, "-gzip")) useGzip = 1;
    if (const Arg* a = option(args, "-start")) startText = a->value();
    if (option(args, "-rename")) renameOutput = 1;
}

int DataEnv::startup(int argc, char** argv) {
    try {
        parseArgs(argc, argv);
    } catch (const CvUsageException& e) {
        std::cerr << "Usage error: " << e.why() << "\n";
        usage(argc > 0 ? argv[0] : "");
        return 0;
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return 1;
}

int DataEnv::isWeekday(const RWDate& date) const { return date.weekDay() < 6 ? 1 : 0; }

int DataEnv::readDirectory(const RWEString& directory, RWOrdered& names) {
    Directory_iterator listing(directory, Diriter_any);
    const RWCRegexp filter(fileFilter);
    if (filter.status() != RWCRegexp::OK) throw CvException("Invalid fileFilter regexp specified: " + fileFilter);
    for (RWEString name = listing(); !name.isNull(); name = listing()) {
        if (name == "." || name == "..") continue;
        if (filter.matchesWhole(name)) names.insert(new RWCollectableString(name));
    }
    return static_cast<int>(names.entries());
}

RWEString DataEnv::selectFile(RWOrdered& names) {
    const size_t pick = static_cast<size_t>(std::rand()) % names.entries();
    return RWEString(*static_cast<RWCollectableString*>(names.at(pick)));
}

RWTime DataEnv::getNewTime(const RWTime& t) const {
    const long m = t.minute();
    return t + (-m * 60 + (m / frequency) * frequency * 60L);
}

void DataEnv::setHourMinute(const RWTime& end) {
    const RWTime start = end + (-frequency * 60L);
    periodStartHour = twoDigits(start.hour());
    periodEndHour = twoDigits(end.hour());
    periodStartMinute = twoDigits(start.minute());
    periodEndMinute = twoDigits(end.minute());
    // The default locale's short date: month/day/two-digit year.
    periodEndDateShort = end.asString("%m/%d/%y");
    periodEndDate = end.asString("%Y/%m/%d");
    periodStartDateShort = start.asString("%m/%d/%y");
    periodStartDate = start.asString("%Y/%m/%d");
}

DataEnv::FileType DataEnv::findFileType(const RWEString& sample) {
    RWCTokenizer fields(sample);
    RWCString last;
    for (RWCString f = fields("."); !f.isNull(); f = fields(".")) last = f;
    static const char* const keywords[] = {"k9strip", "tra", "trx", "sm", "cph", "IWF", "dbs", "MSCpm"};
    for (int i = 0; i < 8; ++i)
        if (last == keywords[i]) return static_cast<FileType>(i);
    return UNKNOWN;
}

RWEString DataEnv::renameFile(const RWEString& sample, const RWTime& end) {
    CvStringTokenizer fields(sample, '.', 0, '.');
    const RWEString first = fields.end() ? RWEString() : fields.next();
    if (!fields.end()) fields.next();  // the sample's own time stamp
    const RWEString third = fields.end() ? RWEString() : fields.next();
    return first + "." + end.asString("%Y%m%d%H%M%S") + "." + third;
}

void DataEnv::run() {
    RWTime reference = RWTime::now();
    if (!startText.isNull()) {
        const GetDate parsed(startText.data(), "%m/%d/%Y; %H:%M:%S");
        if (parsed.isValid())
            reference = parsed.time();
        else
            std::cout << startText << " is not a valid time.\n" << std::flush;
    }
    const RWEString directory = sampleFolder(*this, RWDate(reference));
    RWOrdered names;
    const int found = readDirectory(directory, names);
    if (found == 0) throw CvException("No files found in directory " + directory);
    const RWEString sample = selectFile(names);
    const RWTime end = getNewTime(reference);
    names.clearAndDestroy();
    copyTheFile(sample, end);
}

void DataEnv::copyTheFile(const RWEString& picked, const RWTime& end) {
    setHourMinute(end);
    const RWEString folder = sampleFolder(*this, RWDate(end));
    const FileType type = findFileType(useGzip ? RWEString(picked.data(), picked.index(".gz") == RW_NPOS
                                                                             ? picked.length()
                                                                             : picked.index(".gz"))
                                               : picked);
    if (useGzip && picked.index(".gz") == RW_NPOS) throw CvException("Sample name has no .gz: " + picked);
    const RWEString sample = useGzip ? RWEString(picked.data(), picked.index(".gz")) : picked;
    if (type == UNKNOWN) throw CvException("ERROR: unknown file type: " + sample);
    // Types without a conversion say so and leave the output folder as it was (an earlier
    // output of the same name is not emptied); the run fails, since nothing was written.
    if (type == CPH || type == IWF || type == DBS) {
        std::ostringstream none;
        std::istringstream nothing;
        convert(type, nothing, none);
        throw CvException("Nothing written for sample: " + sample);
    }

    // The sample is read into memory; a compressed one is inflated there, never in its folder.
    const std::string inputPath = (folder + "/" + picked).str();
    std::string content;
    if (!readFile(inputPath, content)) throw CvException("Unable to open sample file: " + RWEString(inputPath.c_str()));
    if (useGzip) {
        bool ok = false;
        const RWCString plain = ZLIB::gunzip(content.data(), static_cast<unsigned>(content.size()), 0, &ok);
        if (!ok) throw CvException("Unable to decompress sample: " + RWEString(inputPath.c_str()));
        content = plain.str();
    }

    const RWEString name = renameOutput ? renameFile(sample, end) : sample;
    const std::string outputPath = (outputDir + "/" + name).str();
    struct stat in {}, out {};
    if (::stat(inputPath.c_str(), &in) == 0 && ::stat(outputPath.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
        throw CvException("Output file would overwrite the sample: " + RWEString(outputPath.c_str()));
    std::ofstream output(outputPath, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!output) throw CvException("Unable to create output file: " + RWEString(outputPath.c_str()));
    std::istringstream input(content);
    convert(type, input, output);
    output.close();
    if (output.fail()) throw CvException("Unable to create output file: " + RWEString(outputPath.c_str()));
}

void DataEnv::convert(FileType type, std::istream& in, std::ostream& out) {
    switch (type) {
        case CPH: std::cout << "ERROR: cph not supported\n" << std::flush; return;
        case IWF: std::cout << "ERROR: iwf type not supported\n" << std::flush; return;
        case DBS: std::cout << "ERROR: dbs not supported\n" << std::flush; return;
        default: break;
    }
    static const RWCRegexp header("^Vell|k9strip|[0-9]+\\.[0-9]+|[0-9]+|[0-9]+|[0-9]+|");
    static const RWCRegexp smDate("[0-9][0-9]/[0-9][0-9]/[0-9][0-9]");
    static const RWCRegexp capitals("[A-Z]+ +");
    static const RWTRegex<char> pair(
        "[0-9][0-9][0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\|"
        "[0-9][0-9][0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]");
    RWCString line;
    // Every line, empty ones and a last one without its newline included.
    while (line.readLine(in, false)) {
        size_t len = 0;
        switch (type) {
            case K9STRIP:
                if (header.index(line, &len) == 0)
                    line = RWCString(line.data(), len) + periodStartDateShort + "|" + periodStartHour + ":" +
                           periodStartMinute + " to " + periodEndHour + ":" + periodEndMinute + "|";
                break;
            case SM:
                if (line.index("HOUR") != RW_NPOS) {
                    line = "HOUR " + periodEndHour;
                } else if (smDate.index(line) != RW_NPOS) {
                    const size_t at = capitals.index(line, &len);
                    const RWCString prefix = at == RW_NPOS ? RWCString() : RWCString(line.data() + at, len);
                    line = prefix + periodStartDateShort + " " + periodStartHour + ":" + periodStartMinute + " " +
                           periodEndDateShort + " " + periodEndHour + ":" + periodEndMinute;
                }
                break;
            case MSCPM: {
                const size_t at = pair.index(line, &len);
                if (at != RW_NPOS)
                    line = RWCString(line.data(), at) + periodStartDate + " " + periodStartHour + ":" +
                           periodStartMinute + ":00|" + periodEndDate + " " + periodEndHour + ":" + periodEndMinute +
                           ":00" + RWCString(line.data() + at + len, line.length() - at - len);
                break;
            }
            default:
                break;
        }
        out << line << '\n';
    }
}
