#include "qsxstudy/steeringfile.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "kitext/exception.h"
#include "qsxstudy/ecp.h"
#include "qsxstudy/qsxdef.h"
#include "spoolfile.h"
#include "sysutil/loguser.h"

namespace {

// Writes the whole text or throws.
void writeAll(int fd, const std::string& text, const RWEString& fileName) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw CvException(("Failed to write steering spool file: " + fileName).data());
        done += static_cast<size_t>(n);
    }
}

std::string field(const RWEString& value) {
    const std::string text(value.data(), value.length());
    if (text.find_first_of("\t\r\n") != std::string::npos)
        throw CvException(("Invalid character in steering file field: " + value).data());
    return text;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    int release() {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

  private:
    int _fd;
};

}  // namespace

SteeringFile::SteeringFile(RWOrdered& ecps, RWEString fileName, RWEString studyType, LogUser& log,
                           RWEString dataFile, RWEString destinationPath)
    : _ecps(ecps),
      _fileName(std::move(fileName)),
      _studyType(std::move(studyType)),
      _log(log),
      _dataFile(std::move(dataFile)),
      _destinationPath(std::move(destinationPath)) {}

SteeringFile::~SteeringFile() = default;

int SteeringFile::write() {
    // The name was made exclusively in the spool directory: a link there is never followed.
    Descriptor fd(qsxspool::openForWriting(_fileName));
    if (fd.get() < 0) throw CvException(("Failed to open steering spool file: " + _fileName).data());
    if (_dataFile.length() <= 4) throw CvException((_dataFile + " is a invalid data file name.").data());
    const std::string base(_dataFile.data(), _dataFile.length() - 4);
    const std::string type = field(_studyType);
    const std::string path = field(_destinationPath);
    const std::string baseField = field(RWEString(base.c_str()));
    // The whole text first: a refused field leaves the file empty.
    std::string out;
    for (RWCollectable* item : _ecps) {
        const auto* ecp = static_cast<const ECP*>(item);
        const std::string name = field(BaseQSXDef::cleanName(ecp->ecpName()));
        const struct {
            RWEString file;
            std::string kind;
            std::string base;
        } lines[] = {{ecp->spoolFileName(), type, baseField},
                     {ecp->efgFileName(), "efg", baseField},
                     {ecp->pfgFileName(), "pfg", baseField},
                     {ecp->sfgFileName(), "sfg", "ecpdata"}};
        for (const auto& line : lines) {
            if (line.file.isNull()) continue;
            out += field(line.file) + "\t" + name + "\t" + line.kind + "\t" + line.base + "\t" + path + "\n";
        }
    }
    writeAll(fd.get(), out, _fileName);
    if (::close(fd.release()) != 0) throw CvException(("Failed to write steering spool file: " + _fileName).data());
    return 1;
}
