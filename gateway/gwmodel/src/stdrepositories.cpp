#include "gwmodel/stdrepositories.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "domtree/xmlelement.h"
#include "gwmodel/attributes.h"
#include "gwmodel/objects.h"
#include "gwmodel/package.h"
#include "kitext/exception.h"
#include "kitext/stringcollection.h"
#include "sysutil/pathname.h"
#include "tracelog/trace.h"

namespace {

CvEnvironment loadTrace("CVG_LOAD_TRACE");

constexpr size_t blockSize = 64 * 1024;

RWEString fileError(const char* what, const RWEString& path, int err) {
    return RWEString(what) + path + ", " + std::strerror(err);
}

// The directory part of `path` (Pathname's rule) with `name` joined to it.
RWEString beside(const RWEString& path, const RWEString& name) {
    Pathname dir(path.data());
    dir.chop();
    dir += name.data();
    return dir.pathname();
}

// The data file `name` beside the definition file: a definition named without a folder
// lies in the working folder (a later "File" then lies there too).
RWEString besideDefinition(const RWEString& definition, const RWEString& name) {
    return beside(definition.index("/") == RW_NPOS ? "./" + definition : definition, name);
}

}  // namespace

// ---- CvDataFileTokenizer ----

CvDataFileTokenizer::CvDataFileTokenizer(const RWEString& path, char separator)
    : path_(path), separator_(separator), buffer_(blockSize) {
    fd_ = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw CvException(fileError("Error opening file: ", path, errno));
    try {
        loadLine();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

CvDataFileTokenizer::~CvDataFileTokenizer() {
    if (fd_ >= 0) ::close(fd_);
}

bool CvDataFileTokenizer::fill() {
    if (eof_) return false;
    // Keep the current line at the front and read after it, growing for a long line.
    if (lineStart_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + lineStart_, filled_ - lineStart_);
        filled_ -= lineStart_;
        lineStart_ = 0;
    }
    if (filled_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data() + filled_, buffer_.size() - filled_);
        if (n > 0) {
            filled_ += static_cast<size_t>(n);
            bytesRead_ += static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return false;
        }
        if (errno != EINTR) throw CvException(fileError("Error reading file: ", path_, errno));
    }
}

void CvDataFileTokenizer::loadLine() {
    size_t searched = lineStart_;
    for (;;) {
        const void* nl = std::memchr(buffer_.data() + searched, '\n', filled_ - searched);
        if (nl) {
            lineEnd_ = static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data());
            break;
        }
        const size_t kept = filled_ - lineStart_;
        if (!fill()) {
            if (lineStart_ == filled_) {
                done_ = 1;
                cursor_ = lineEnd_ = lineStart_;
                return;
            }
            lineEnd_ = filled_;
            break;
        }
        searched = lineStart_ + kept;
    }
    cursor_ = lineStart_;
    firstField_ = true;
}

RWEString CvDataFileTokenizer::next() {
    if (done_) return RWEString();
    if (firstField_) {
        firstField_ = false;
    } else if (cursor_ < lineEnd_) {
        ++cursor_;  // over the separator that ended the previous field
    } else {
        return RWEString();  // a field missing at the end of the line
    }
    const char* start = buffer_.data() + cursor_;
    const void* sep = std::memchr(start, separator_, lineEnd_ - cursor_);
    const size_t length =
        sep ? static_cast<size_t>(static_cast<const char*>(sep) - start) : lineEnd_ - cursor_;
    cursor_ += length;
    return RWEString(start, length);
}

void CvDataFileTokenizer::nextLine() {
    if (done_) return;
    lineStart_ = lineEnd_ < filled_ ? lineEnd_ + 1 : filled_;
    loadLine();
}

// ---- CvASCIIRepository ----

CvASCIIRepository::CvASCIIRepository(CvPackage* package)
    : CvRepository(package), fileName_(package->collectionName()) {}

CvASCIIRepository::~CvASCIIRepository() {
    fields_.clearAndDestroy();
}

void CvASCIIRepository::addField(const RWEString& name, const CvNamedValuePairs&) {
    fields_.append(new RWCollectableString(name));
}

void CvASCIIRepository::configure(const CvNamedValuePairs& pairs) {
    CvRepository::configure(pairs);
    for (int i = 0; i < pairs.entries(); ++i) {
        const RWEString& key = pairs.nameAt(i);
        const RWEString& value = pairs.valueAt(i);
        if (key == "SCHEMA_SOURCE") {
            fileName_ = besideDefinition(value, fileName_);
        } else if (key == "File") {
            if (value.isNull())
                throw CvException("Null ASCII repository filename specified for Package " +
                                  package()->collectionName());
            fileName_ = value.data()[0] == '/' ? value : beside(fileName_, value);
        } else if (key == "Separator") {
            if (!value.isNull()) separator_ = value.data()[0];
        }
    }
}

void CvASCIIRepository::xmlSchema(CvXMLElement* parent, int) {
    CvXMLElement* repository = parent->appendElement("REPOSITORY");
    repository->setAttribute("Type", "ASCII", 0);
    CvXMLElement* cls = repository->appendElement("CLASS");
    cls->setAttribute("Name", package()->collectionName(), 0);
    cls->setAttribute("File", fileName_, 0);
    for (size_t i = 0; i < fields_.entries(); ++i)
        cls->appendElement("DATAMEMBER")
            ->setAttribute("Name", RWEString(static_cast<const RWCString&>(
                                       *static_cast<RWCollectableString*>(fields_[i]))),
                           0);
}

int CvASCIIRepository::read() {
    CvDataFileTokenizer tokens(fileName_, separator_);
    // An empty file keeps the answer it has always had: it cannot be mapped.
    if (tokens.bytesRead() == 0)
        throw CvException(fileError("Error trying to mmap file: ", fileName_, EINVAL));
    RWOrderedIterator names(fields_);
    RWOrdered columns = package()->fetchColumnList(names);
    readFromBuffer(tokens, columns);
    return objectList().entries();
}

void CvASCIIRepository::readFromBuffer(CvDataFileTokenizer& tokens, RWOrdered& columns) {
    if (tokens.end()) return;
    std::vector<CvColumn*> cols;
    for (size_t i = 0; i < columns.entries(); ++i) cols.push_back(static_cast<CvColumn*>(columns[i]));
    // The segments of the segment the rows currently come from.
    std::vector<CvDataSegment*> segments(cols.size());
    int segmentNumber = -1;
    CvPackage& p = *package();
    CvObjectList& list = objectList();
    int rows = 0;
    do {
        CvObjectBody* object = p.createObject();
        list.append(object);
        const CvRowRef at = object->rowRef();
        if (at.segment != segmentNumber) {
            for (size_t c = 0; c < cols.size(); ++c) segments[c] = cols[c]->segment(at.segment);
            segmentNumber = at.segment;
        }
        for (CvDataSegment* segment : segments) segment->read(at.row, tokens);
        tokens.nextLine();
        if (++rows % 1024 == 0 && loadTrace)
            trace("CvASCIIRepository::readFromBuffer()", RWEString::format("Rows read = %d", rows));
    } while (!tokens.end());
}

// ---- CvXMLRepository ----

CvXMLRepository::CvXMLRepository(CvPackage* package) : CvRepository(package) {}

CvXMLRepository::~CvXMLRepository() = default;

void CvXMLRepository::xmlSchema(CvXMLElement*, int) {}

int CvXMLRepository::read() {
    return package()->nFilterables();
}

// ---- CvStdRepositoryFactory ----

CvRepository* CvStdRepositoryFactory::create(CvRepository::Type type, CvPackage* package) {
    switch (type) {
        case CvRepository::ASCII:
            return new CvASCIIRepository(package);
        case CvRepository::XML:
            return new CvXMLRepository(package);
        default:
            throw CvException(RWEString::format("Unknown repository type: %d", type));
    }
}
