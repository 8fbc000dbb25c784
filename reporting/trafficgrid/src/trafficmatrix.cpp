#include "trafficgrid/trafficmatrix.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/expression.h"
#include "formula/filterable.h"
#include "gwmodel/gateway.h"
#include "kitext/exception.h"
#include "kitext/getdate.h"
#include "reportdefs/timetruncator.h"
#include "reportgen/reportspoolfile.h"

namespace {

const char* const kTimeAndElement = "TimeAndElement";

RWEString number(double v) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    return RWEString(std::string(digits, static_cast<size_t>(end - digits)).c_str());
}

RWEString optionalNumber(const std::optional<double>& v) { return v ? number(*v) : RWEString(); }

std::optional<double> mean(double sum, int count) {
    if (count == 0) return std::nullopt;
    return sum / count;
}

bool compiled(const CvExpression& e) { return e.root() != nullptr && e.isValid(); }

std::unique_ptr<CvExpression> compile(const RWEString& text, FilterableCollection* package, const char* what) {
    auto e = std::make_unique<CvExpression>(text.data(), nullptr, package);
    if (!compiled(*e))
        throw CvException(RWEString("CvTrafficMatrixEngine::compute(): the ") + what + " expression does not compile: " + text);
    return e;
}

// Opens the file for a matrix form (truncated); CvException naming it when it cannot.
void writeFile(const RWEString& path, const char* form, const std::function<void(std::ostream&)>& write) {
    ReportSpoolFile out(path, ReportSpoolFile::Truncate);
    if (!out.isOpen())
        throw CvException("CvTrafficMatrix: cannot open the " + RWEString(form) + " file " + path + ": " +
                          std::strerror(errno));
    write(out);
    if (!out.close()) throw CvException("CvTrafficMatrix: cannot write the " + RWEString(form) + " file " + path);
}

// The object's time stamp; CvException naming the package when it has none that reads.
RWTime timeOf(CvExpression& stamp, Filterable& object, const RWEString& package) {
    const CvValue v = stamp.evaluate(&object);
    if (!v.isNull()) {
        RWEString text;
        v.valueAsString(text);
        GetDate date(text.data(), "%Y-%m-%d %H:%M:%S");
        if (date.isValid()) return date.time();
    }
    throw CvException("CvTrafficMatrixEngine::compute(): an object of " + package + " has no readable tstamp");
}

}  // namespace

CvTrafficMatrix::CvTrafficMatrix(RWEString entityName, int periodsPerDay)
    : _entityName(std::move(entityName)), _periodsPerDay(periodsPerDay) {}

std::optional<double> CvTrafficMatrix::summary(int column) const {
    double sum = 0;
    int n = 0;
    for (const Row& r : _rows) {
        const auto& c = r.cells.at(static_cast<size_t>(column));
        if (c) sum += *c, ++n;
    }
    return mean(sum, n);
}

std::optional<double> CvTrafficMatrix::averageSummary() const {
    double sum = 0;
    int n = 0;
    for (const Row& r : _rows)
        if (r.average) sum += *r.average, ++n;
    return mean(sum, n);
}

RWEString CvTrafficMatrix::columnStart(int column) const {
    const long seconds = _periodsPerDay > 0 ? static_cast<long>(column) * (86400 / _periodsPerDay) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld", seconds / 3600, (seconds / 60) % 60);
    return text;
}

CvXMLElement* CvTrafficMatrix::asXML() const {
    auto root = std::make_unique<CvXMLElement>(nullptr, "TRAFFICMATRIX");
    root->setAttribute("Entity", _entityName, 1);
    root->setAttribute("PeriodsPerDay", RWEString(_periodsPerDay), 1);
    root->setAttribute("Rows", RWEString(rowCount()), 1);
    for (int c = 0; c < _periodsPerDay; ++c) {
        CvXMLElement* column = root->appendElement("COLUMN");
        column->setAttribute("Number", RWEString(c), 1);
        column->setAttribute("Start", columnStart(c), 1);
    }
    auto cells = [this](CvXMLElement* parent, auto valueOf) {
        for (int c = 0; c < _periodsPerDay; ++c) {
            CvXMLElement* cell = parent->appendElement("CELL");
            cell->setAttribute("Column", RWEString(c), 1);
            const std::optional<double> v = valueOf(c);
            if (v) cell->appendText(number(*v));
        }
    };
    for (const Row& r : _rows) {
        CvXMLElement* row = root->appendElement("ROW");
        row->setAttribute("Period", RWEString(r.period.asString("%Y-%m-%d %H:%M:%S").data()), 1);
        row->setAttribute("Average", optionalNumber(r.average), 1);
        cells(row, [&r](int c) { return r.cells[static_cast<size_t>(c)]; });
    }
    CvXMLElement* summaryRow = root->appendElement("SUMMARY");
    summaryRow->setAttribute("Average", optionalNumber(averageSummary()), 1);
    cells(summaryRow, [this](int c) { return summary(c); });
    return root.release();
}

void CvTrafficMatrix::writeXML(std::ostream& out) const {
    const std::unique_ptr<CvXMLElement> xml(asXML());
    const RWEString text = CvXMLio::writeFileDocument(xml.get());
    out.write(text.data(), static_cast<std::streamsize>(text.length()));
}

void CvTrafficMatrix::writeTSV(std::ostream& out, CvXMLElement* control, int doIndividual, int doSummary) const {
    if (control) {
        const RWEString text = CvXMLio::writeToString(control, CvXMLio::XMLCompact);
        out.write(text.data(), static_cast<std::streamsize>(text.length()));
        out << '\n';
    }
    out << "Period";
    for (int c = 0; c < _periodsPerDay; ++c) out << '\t' << columnStart(c).data();
    out << "\tAverage\n";
    if (doIndividual) {
        for (const Row& r : _rows) {
            out << r.period.asString("%Y-%m-%d %H:%M:%S").data();
            for (const auto& cell : r.cells) out << '\t' << optionalNumber(cell).data();
            out << '\t' << optionalNumber(r.average).data() << '\n';
        }
    }
    if (doSummary) {
        out << "Summary";
        for (int c = 0; c < _periodsPerDay; ++c) out << '\t' << optionalNumber(summary(c)).data();
        out << '\t' << optionalNumber(averageSummary()).data() << '\n';
    }
}

void CvTrafficMatrix::writeXMLToFile(RWEString path) const {
    writeFile(path, "XML", [this](std::ostream& out) { writeXML(out); });
}

void CvTrafficMatrix::writeToFile(RWEString path, CvXMLElement* control, int doIndividual, int doSummary) const {
    writeFile(path, "tab-separated",
              [&](std::ostream& out) { writeTSV(out, control, doIndividual, doSummary); });
}

CvTrafficMatrixEngine::CvTrafficMatrixEngine(CvGateway& gateway, int periodsPerDay, TimeTruncator* truncator,
                                             RWEString entityName, MatrixGatewayManager* manager)
    : _gateway(gateway),
      _periodsPerDay(periodsPerDay),
      _truncator(truncator),
      _entityName(std::move(entityName)),
      _manager(manager) {
    if (periodsPerDay < 1 || periodsPerDay > 86400)
        throw CvException("CvTrafficMatrixEngine: " + RWEString(periodsPerDay) + " periods per day: no matrix can be made.");
}

std::set<unsigned long> CvTrafficMatrixEngine::validTimes(FilterableCollection& elements,
                                                          const RWEString& validExpression) {
    const auto stamp = compile("TimeAndElement.tstamp", &elements, "time-stamp");
    const auto valid = compile(validExpression, &elements, "valid");
    std::set<unsigned long> out;
    for (int i = 0; i < elements.nFilterables(); ++i) {
        Filterable object = elements.filterable(i);
        const RWTime time = timeOf(*stamp, object, elements.collectionName());
        const CvValue v = valid->evaluate(&object);
        if (!v.isNull() && v.getDouble() != 0.0) out.insert(time.seconds());
    }
    return out;
}

CvTrafficMatrix CvTrafficMatrixEngine::compute(RWEString totalExpression, RWEString averageExpression,
                                               RWEString validExpression) {
    FilterableCollection* package = _gateway.findCollection(kTimeAndElement);
    if (!package) throw CvException("CvTrafficMatrixEngine::compute(): the gateway has no TimeAndElement package");
    FilterableCollection* elements = _gateway.findCollection(_entityName.data());
    if (!elements)
        throw CvException("CvTrafficMatrixEngine::compute(): the gateway has no package of the entity " + _entityName);
    const auto stamp = compile("tstamp", package, "time-stamp");
    const auto total = compile(totalExpression, package, "total");
    const auto average = compile(averageExpression, package, "average");
    const std::set<unsigned long> validTimes = this->validTimes(*elements, validExpression);
    struct Accumulated {
        std::vector<std::optional<double>> cells;
        double averageSum = 0;
        int averageCount = 0;
    };
    std::map<unsigned long, Accumulated> rows;
    const long periodSeconds = 86400 / _periodsPerDay;
    for (int i = 0; i < package->nFilterables(); ++i) {
        Filterable object = package->filterable(i);
        const RWTime time = timeOf(*stamp, object, kTimeAndElement);
        if (!validTimes.count(time.seconds())) continue;
        const RWTime midnight{RWDate(time)};
        const RWTime period = _truncator ? _truncator->truncateTime(time) : midnight;
        long column = static_cast<long>(time.seconds() - midnight.seconds()) / periodSeconds;
        // A day longer than 24 hours (the end of summer time) keeps its last hour in the last column.
        if (column >= _periodsPerDay) column = _periodsPerDay - 1;
        Accumulated& row = rows[period.seconds()];
        if (row.cells.empty()) row.cells.resize(static_cast<size_t>(_periodsPerDay));
        {
            const CvValue v = total->evaluate(&object);
            if (!v.isNull()) {
                auto& cell = row.cells[static_cast<size_t>(column)];
                cell = (cell ? *cell : 0.0) + v.getDouble();
            }
        }
        {
            const CvValue v = average->evaluate(&object);
            if (!v.isNull()) row.averageSum += v.getDouble(), ++row.averageCount;
        }
    }

    CvTrafficMatrix matrix(_entityName, _periodsPerDay);
    for (auto& [seconds, accumulated] : rows) {
        CvTrafficMatrix::Row row;
        row.period = RWTime(seconds);
        row.cells = std::move(accumulated.cells);
        row.average = mean(accumulated.averageSum, accumulated.averageCount);
        matrix._rows.push_back(std::move(row));
    }
    return matrix;
}
