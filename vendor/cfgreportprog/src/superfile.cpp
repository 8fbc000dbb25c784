#include "superfile.h"

#include "kitext/exception.h"

namespace cfgreport {

SuperFile::SuperFile(const RWEString& path, bool empty) : _path(path) {
    if (!path.isNull()) _out.open(path.data(), empty ? std::ios::out | std::ios::trunc : std::ios::out | std::ios::app);
    if (!_out.is_open()) throw CvException("Unable to open config report super-file: " + path);
}

SuperFile::~SuperFile() {
    if (_out.is_open()) _out.close();
}

void SuperFile::writeFailed() const { throw CvException("Unable to write config report super-file: " + _path); }

void SuperFile::record(const char* kind, int taskId, int id, const RWEString& steeringPath) {
    if (!_out.is_open()) writeFailed();
    _out << "HarnexSteeringFile\t" << kind << '\t' << taskId << '\t' << id << '\t' << steeringPath.data() << '\n';
    _out.flush();
    if (!_out) writeFailed();
}

void SuperFile::close() {
    if (!_out.is_open()) return;
    _out.close();
    if (_out.fail()) writeFailed();
}

}  // namespace cfgreport
