// The task's super-file: one line per steering file, "HarnexSteeringFile", the kind word,
// the task, the entity or instance id and the steering file's path, tab-separated. Every
// record is flushed and checked, and so is the close, so that a short index never passes
// for a finished one.
#pragma once

#include <fstream>

#include "kitext/rwestring.h"

namespace cfgreport {

class SuperFile {
  public:
    // Opens the path, emptied when `empty`, else for appending; raises "Unable to open
    // config report super-file: <path>".
    SuperFile(const RWEString& path, bool empty);
    ~SuperFile();
    SuperFile(const SuperFile&) = delete;
    SuperFile& operator=(const SuperFile&) = delete;

    // Raises "Unable to write config report super-file: <path>" when the line did not go out.
    void record(const char* kind, int taskId, int id, const RWEString& steeringPath);
    // Closes the file; raises as record does when the close fails. Nothing when closed.
    void close();

  private:
    [[noreturn]] void writeFailed() const;

    RWEString _path;
    std::ofstream _out;
};

}  // namespace cfgreport
