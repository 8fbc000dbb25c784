#include "aggengine/agdatawriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "aggcore/agdef.h"
#include "agonexit.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/attributes.h"
#include "gwmodel/gateway.h"
#include "gwmodel/handler.h"
#include "gwmodel/package.h"
#include "kit/exceptions.h"
#include "sysutil/timeval.h"
#include "tracelog/trace.h"

namespace {

// Named variables: on for a non-zero number or a true word; the directory is a text.
CvEnvironment writerTrace("CV_AG_DATAWRITER_TRACE");
CvEnvironment columnTimeTrace("CV_AG_COLUMN_TIME_TRACE");
CvEnvironment sortResults("CV_AG_SORT_RESULTGATEWAY");
CvEnvironment resultDirectory("CV_AG_RESULTGATEWAY_DIR");

const char* const runLabel = "CvAgDataWriter::run()";
const char* const dumpLabel = "CvAgGateway::dumpGateway()";
const char* const partSuffix = ".part";

RWEString directory() {
    return resultDirectory.isSet() ? RWEString(resultDirectory.text()) : RWEString();
}

// One component of a path: no separator, no NUL byte, not "." or "..".
bool safeComponent(const RWEString& value) {
    if (value == "." || value == "..") return false;
    for (size_t i = 0; i < value.length(); ++i)
        if (value[i] == '/' || value[i] == '\0') return false;
    return true;
}

// Every byte, or false.
bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Every byte of the pieces in order, or false.
bool writeAll(int fd, const std::string& a, const std::string& b, const std::string& c) {
    return writeAll(fd, a.data(), a.size()) && writeAll(fd, b.data(), b.size()) &&
           writeAll(fd, c.data(), c.size());
}

// The gateway printer's XML target, except that each object's element is written at once,
// as the indented layout writes it inside DATA, into `objects` and dropped: the tree keeps
// the schema and an empty DATA, and the document is that tree's text with the objects put
// into DATA, byte for byte what the whole tree's text would be.
class StreamingTarget : public CvXMLPrinterTarget {
  public:
    StreamingTarget() : CvXMLPrinterTarget('|') {}

    void endObject(CvPackage* package, CvObjectBody* object) override {
        CvXMLPrinterTarget::endObject(package, object);
        CvXMLElement* data = topOfStack();
        const std::unique_ptr<CvXMLNode> node(data->removeChild(data->getChildNode(data->getChildCount() - 1)));
        append(*static_cast<CvXMLElement*>(node.get()));
        ++count;
    }

    // The DATA element's children at their depth: DATA is at level 2.
    void append(const CvXMLElement& e) {
        objects.append(6, ' ');
        objects += '<';
        objects.append(e.getNodeName().data(), e.getNodeName().length());
        for (int i = 0; i < e.getAttributeCount(); ++i) {
            const CvXMLAttr* a = e.getAttributeNode(i);
            objects += ' ';
            objects.append(a->name().data(), a->name().length());
            objects += "=\"";
            if (a->value() != lastValue_) {
                lastValue_ = a->value();
                lastEscaped_ = CvXMLio::makeXMLString(a->value());
            }
            objects.append(lastEscaped_.data(), lastEscaped_.length());
            objects += '"';
        }
        if (e.getChildCount() == 0) {
            objects += "/>\n";
            return;
        }
        objects += ">\n";
        for (int i = 0; i < e.getChildCount(); ++i) {
            const CvXMLNode* child = e.getChildNode(i);
            if (child->getNodeType() != CvXMLNode::CDATA_SECTION_NODE)
                throw CvException("Unexpected content of a result object element");
            const RWEString text =
                CvXMLio::makeCDATAString(indent_, static_cast<const CvXMLCharacterData*>(child)->getData());
            objects.append(text.data(), text.length());
        }
        objects.append(6, ' ');
        objects += "</";
        objects.append(e.getNodeName().data(), e.getNodeName().length());
        objects += ">\n";
    }

    std::string objects;
    size_t count = 0;

  private:
    const RWEString indent_{' ', 8};
    RWEString lastValue_;
    RWEString lastEscaped_;
};

// Every document ends with this; the root's end tag stands at the start of its line.
const std::string documentEnd = "\n</RESPONSE>\n\n";

// The length of the file's leading whole documents: all of it when it ends like a
// document, else up to the last document end found reading backwards, else 0.
off_t wholeLength(int fd, off_t size) {
    const auto endSize = static_cast<off_t>(documentEnd.size());
    if (size == 0) return 0;
    std::string chunk(documentEnd.size(), '\0');
    if (size >= endSize && ::pread(fd, chunk.data(), chunk.size(), size - endSize) == endSize &&
        chunk == documentEnd)
        return size;  // the usual case: the file ends with a whole document
    chunk.clear();
    const off_t step = 1 << 16;
    off_t to = size;  // looks at [from, to) with an overlap of the end's length
    while (to > 0) {
        const off_t from = to > step ? to - step : 0;
        chunk.resize(static_cast<size_t>(to - from));
        size_t got = 0;
        while (got < chunk.size()) {
            const ssize_t n = ::pread(fd, chunk.data() + got, chunk.size() - got, from + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw CvException("Unable to read back a result file: " + RWEString(std::strerror(errno)));
            got += static_cast<size_t>(n);
        }
        const size_t at = chunk.rfind(documentEnd);
        if (at != std::string::npos) return from + static_cast<off_t>(at + documentEnd.size());
        if (from == 0) break;
        to = from + endSize - 1;
    }
    return 0;
}

void logOnly(CvAgTask* task, const char* function, const RWEString& message) {
    CvTraceStatic::output(function, message.data(), task->getLogStream());
}

}  // namespace

CvAgDataWriter::CvAgDataWriter(CvAgTaskProducer& input, int jobFileMode)
    : input_(input), jobFileMode_(jobFileMode) {
    CvTraceStatic::output("CvAgDataWriter::CvAgDataWriter()", "");
}

CvAgDataWriter::~CvAgDataWriter() {
    CvTraceStatic::output("CvAgDataWriter::~CvAgDataWriter()", "Shut down");
    shutdownConditional();
}

void CvAgDataWriter::run() {
    CvTraceStatic::output(runLabel, "");
    for (;;) {
        RWEOrdered batch(64);
        batch.append(input_.dequeueTask(1));
        while (CvAgTask* more = input_.dequeueTask(0)) batch.append(more);
        try {
            serviceCancellation();
        } catch (const RWCancellation&) {
            tidyTask(batch);  // the tasks taken still end, failed, with their jobs
            throw;
        }
        for (size_t i = 0; i < batch.entries(); ++i) {
            auto* task = static_cast<CvAgTask*>(batch.at(i));
            if (task->exception()) {
                cvAgTraceAndLog(task, runLabel,
                                "Exception raised for Task " + RWEString(task->taskId()) +
                                    ". No data will be output for this task.");
                continue;
            }
            // Per task: a failure leaves this task failed and the others are still written.
            auto failed = [&](const RWEString& report) {
                CvTraceStatic::output(runLabel, report.data());
                logOnly(task, runLabel, report);
            };
            try {
                if (writeAggrData(task)) task->setFailed(0);
            } catch (const RWCancellation&) {
                tidyTask(batch);
                throw;
            } catch (CvException& e) {
                failed(e.asString());
            } catch (const RWxmsg& e) {
                failed(CvException(e).asString());
            } catch (const std::exception& e) {
                failed(CvException(e.what()).asString());
            }
        }
        tidyTask(batch);
    }
}

bool CvAgDataWriter::writeAggrData(CvAgTask* task) {
    if (writerTrace)
        CvTraceStatic::output("CvAgDataWriter::writeAggrData()",
                              ("Writing out aggregated data for task " + RWEString(task->taskId())).data());
    logOnly(task, "CvAgDataWriter::writeAggrData()", "Writing out aggregated data");
    if (directory().isNull()) return true;
    return dumpGateway(task);
}

void CvAgDataWriter::tidyTask(RWEOrdered& tasks) {
    const char* label = "CvAgDataWriter::tidyTask()";
    for (size_t i = 0; i < tasks.entries(); ++i) {
        auto* task = static_cast<CvAgTask*>(tasks.at(i));
        // The reports never keep a task from its end.
        try {
            CvAgDef* def = task->aggrDef();
            const RWEString entity = def ? def->outEntity() : RWEString();
            const RWEString took = "Task " + RWEString(task->taskId()) + " took " +
                                   RWEString(task->secondsElapsed()) + "s to run (" + entity + ")";
            if (writerTrace) CvTraceStatic::output(label, took.data());
            logOnly(task, label, took);
            if (columnTimeTrace && def) {
                RWEString text = "\n";
                RWEOrdered columns;
                def->getColumns(columns);
                for (size_t c = 0; c < columns.entries(); ++c) {
                    auto* column = static_cast<CvAgColDef*>(columns.at(c));
                    text += "\tProcessing " + column->name() + " took " +
                            RWEString(static_cast<int>(column->processingTime())) + "s\n";
                }
                cvAgTraceAndLog(task, label, text);
            }
            CvAgJob* job = task->job();
            if (job && job->numTasks() == 1 && writerTrace) {
                RWEString text = "Job " + RWEString(job->jobId()) + " took " +
                                 RWEString(job->secondsElapsed()) + "s to run (" +
                                 RWEString(job->jobTime().asString("%Y/%m/%d %H:%M:%S"));
                if (def && !def->loadFilterValue().isNull()) text += ", " + def->loadFilterValue();
                CvTraceStatic::output(label, (text + ")").data());
            }
            renameTempFile(task);
            logOnly(task, label, "Deleting Task " + RWEString(task->taskId()));
        } catch (const RWCancellation&) {
            throw;
        } catch (...) {
            CvTraceStatic::output(label, "Reporting a finished task failed");
        }
        CvAgJob::removeAndDestroy(task);
    }
    tasks.clear();
}

bool CvAgDataWriter::dumpGateway(CvAgTask* task) {
    Stopwatch watch(1);
    const RWEString name = createDumpFilename(task, jobFileMode_);
    // A job's first document starts its ".part" file afresh: what an earlier run left there
    // is never published with this run's documents.
    const std::string key(name.data(), name.length());
    const bool fresh = jobFileMode_ && startedParts_.insert(key).second;
    const int fd = ::open(name.data(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (fresh ? O_TRUNC : 0),
                          0666);
    if (fd < 0) {
        const int error = errno;
        if (fresh) startedParts_.erase(key);
        cvAgTraceAndLog(task, dumpLabel,
                        "Unable to open file " + name + (error == ELOOP ? RWEString(": it is a symbolic link") : ""));
        return false;
    }
    CvAgOnExit done([this, fd] {
        currentTask_ = nullptr;
        ::close(fd);
    });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        cvAgTraceAndLog(task, dumpLabel, "Unable to open file " + name + ": not a regular file");
        return false;
    }
    // A tail that is not a whole document (a writer killed part way) is cut back first.
    const off_t start = wholeLength(fd, st.st_size);
    if (start != st.st_size) {
        if (::ftruncate(fd, start) != 0)
            throw CvException("Unable to cut an incomplete document from " + name + ": " +
                              RWEString(std::strerror(errno)));
        cvAgTraceAndLog(task, dumpLabel,
                        "Cut " + RWEString(std::to_string(st.st_size - start).c_str()) +
                            " bytes of an incomplete document from the end of " + name);
    }
    currentTask_ = task;
    StreamingTarget target;
    CvGatewayPrinter printer(
        target, static_cast<CvGatewayPrinter::Content>(CvGatewayPrinter::Schema | CvGatewayPrinter::Data),
        sortResults ? this : nullptr, this);
    CvGatewayHandle gateway = task->resultGateway();
    printer.print(gateway.gateway());
    const std::unique_ptr<CvXMLElement> response(target.writeAsElement(1));
    auto* jobId = new CvXMLElement(response.get(), "JOBID");
    response->insertAt(0, jobId);
    jobId->appendText(RWEString(task->job() ? task->job()->jobId() : 0));
    const RWEString text = CvXMLio::writeToString(response.get());
    std::string head(text.data(), text.length());
    std::string tail = "\n";
    if (target.count > 0) {
        // DATA is the last child of DATASET, DATASET the last of RESPONSE.
        static const std::string emptyData = "    <DATA/>\n  </DATASET>\n</RESPONSE>\n";
        if (head.size() < emptyData.size() ||
            head.compare(head.size() - emptyData.size(), emptyData.size(), emptyData) != 0)
            throw CvException("Unexpected layout of a result document");
        head.resize(head.size() - emptyData.size());
        head += "    <DATA>\n";
        tail = "    </DATA>\n  </DATASET>\n</RESPONSE>\n\n";
    }
    errno = 0;
    if (!writeAll(fd, head, target.objects, tail)) {
        // A short or failed write (a full disk) leaves no part of the document behind.
        const RWEString reason(errno ? std::strerror(errno) : "short write");
        const bool restored = ::ftruncate(fd, start) == 0;
        throw CvException("Unable to write file " + name + ": " + reason +
                          (restored ? RWEString() : RWEString("; the incomplete document could not be removed")));
    }
    cvAgTraceAndLog(task, dumpLabel,
                    "Dumped Gateway to " + name + " in " + watch.minutesAndSeconds());
    return true;
}

RWEString CvAgDataWriter::createDumpFilename(CvAgTask* task, int jobFile) {
    CvAgDef* def = task->aggrDef();
    CvAgJob* job = task->job();
    RWEString name = directory() + "/";
    const RWEString filter = def ? def->loadFilterValue() : RWEString();
    if (!filter.isNull()) {
        if (!safeComponent(filter))
            throw CvException("Load filter value not usable in a file name: " + filter);
        name += filter + ".";
    }
    name += RWEString(jobFile ? (job ? job->jobId() : 0) : task->taskId());
    RWTime time = job ? job->jobTime() : RWTime();
    name += "." + timeStamp(time) + "." + (def ? def->outputFileExtension() : RWEString("aggr"));
    if (jobFile) name += partSuffix;
    return name;
}

RWEString CvAgDataWriter::timeStamp(RWTime& time) {
    return RWEString(time.asString("%Y%m%d%H%M%S"));
}

void CvAgDataWriter::renameTempFile(CvAgTask* task) {
    // Nothing was written without a directory (and nothing is looked for outside one).
    if (!jobFileMode_ || directory().isNull()) return;
    RWEString name;
    try {
        name = createDumpFilename(task, 1);
    } catch (CvException&) {
        return;  // no file of this task's name was written
    }
    CvAgJob* job = task->job();
    if (job) {
        RWOrdered tasks;
        job->getTasks(tasks);
        for (size_t i = 0; i < tasks.entries(); ++i) {
            auto* other = static_cast<CvAgTask*>(tasks.at(i));
            if (other == task) continue;
            try {
                if (createDumpFilename(other, 1) == name) return;  // it still appends
            } catch (CvException&) {
            }
        }
    }
    // Only a file this run started is published.
    if (startedParts_.erase(std::string(name.data(), name.length())) == 0) return;
    const std::string final(name.data(), name.length() - std::char_traits<char>::length(partSuffix));
    (void)std::rename(name.data(), final.c_str());
}

DictionarySorter* CvAgDataWriter::createSorter(CvPackage& package) {
    auto sorter = std::make_unique<DictionarySorter>(package);
    RWEString error;
    if (!sorter->addExpression("Key", 1, &error, nullptr))
        throw CvException("Unable to sort by Key: " + error);
    return sorter.release();
}

RWOrdered CvAgDataWriter::sequenceColumns(CvPackage* package, RWOrdered& columns) {
    RWOrdered order;
    CvAgDef* def = currentTask_ ? currentTask_->aggrDef() : nullptr;
    if (!def || def->getColumnOrder(order) == 0) return columns;
    RWOrdered out;
    for (const char* fixed : {"Key", "TSTAMP"})
        if (CvColumn* c = package->column(fixed)) out.append(c);
    for (size_t i = 0; i < order.entries(); ++i) {
        const auto* name = static_cast<RWCollectableString*>(order.at(i));
        if (CvColumn* c = package->column(RWEString(*name).data())) out.append(c);
    }
    return out;
}
