// Report generation: the data dependency with the loader wait, the query definitions, the
// reports of one configuration through the report factory with their three failure
// scopes (the whole configuration, one scenario report, one instance), the steering
// data and files, and the super-file lines that index them.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "kit/leadingnumber.h"
#include "cfgauditbase/harnexconfigreport.h"
#include "cfgauditbase/reportexceptions.h"
#include "cfgauditbase/steeringdata.h"
#include "cfgreportprog/configenv.h"
#include "dictmodel/instances.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "kitext/exception.h"
#include "qiface/transactionquery.h"
#include "reportsupport/reportdepend.h"
#include "reportsupport/reportfilesubstitutions.h"
#include "reportsupport/reportgatewaybuilder.h"
#include "reportsupport/reportpmlink.h"
#include "superfile.h"
#include "sysutil/timeval.h"
#include "vendorconfig/harnexreportfactory.h"
#include "vendormap/harnexmapreport.h"

namespace {

// The dependency covers every load of the source: these fixed local times.
RWTime dependencyStart() { return RWTime(RWDate(1, 1, 1975), 0, 0, 0); }
RWTime dependencyEnd() { return RWTime(RWDate(1, 1, 2037), 0, 0, 0); }

// The "-"-separated parts of a full key, counted from 1; a missing part is empty.
RWEString keyPart(const std::vector<std::string>& parts, size_t number) {
    return number <= parts.size() ? RWEString(parts[number - 1].c_str()) : RWEString();
}

std::vector<std::string> splitKey(const RWEString& key) {
    std::vector<std::string> parts;
    const std::string text(key.data(), key.length());
    size_t at = 0;
    for (;;) {
        const size_t dash = text.find('-', at);
        parts.push_back(text.substr(at, dash == std::string::npos ? std::string::npos : dash - at));
        if (dash == std::string::npos) break;
        at = dash + 1;
    }
    return parts;
}

// Replaces the first occurrence of the placeholder, if any.
void replaceFirst(std::string& text, const std::string& placeholder, const RWEString& replacement) {
    const size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), replacement.data(), replacement.length());
}

}  // namespace

void HarnexConfigEnv::storeDataDependency(RWEString& reportName, RWEString& entityName) {
    if (_loaderWaitTime == 0) return;
    Stopwatch watch(1);
    const int source = getDataSourceIndex("CFG RAW");
    std::cout << "HarnexConfigEnv::storeDataDependency(): Num of " << entityName << "(s) locked = "
              << _fullKeys.entries() << std::endl;
    if (_fullKeys.isEmpty())
        throw ReportMessageException("No object found for date-time data dependency entity: \"" + entityName + "\"");
    // An earlier configuration's link has had its clearDataDepend: closed before the next.
    _pmLink.reset();
    _pmLink = std::make_unique<ReportPMLink>("vrq", _processManagerService, _taskId);
    _pmLink->connect();
    _pmLink->setReportName(reportName);
    ReportDependDataMaker maker(_taskId, dependencyStart(), dependencyEnd());
    maker.addDataSource(source);
    RWOrderedIterator keys(_fullKeys);
    maker.sendTo(*_pmLink, keys);
    _fullKeys.clearAndDestroy();
    if (PMBlockOnDataLoad(_pmLink.get()).blockPMLink(_loaderWaitTime))
        throw CvException("Loaders are taking too long to complete. Giving up.");
    if (timeTrace()) std::cout << "TIME_TRACE: Stored Dependency data in " << watch.minutesAndSeconds() << std::endl;
}

void HarnexConfigEnv::readQueryDefinitionFile(ReportType kind) {
    const RWEString& name = kind == SCENARIO_REPORT ? SCENARIO_XML : kind == ENTITY_REPORT ? ENTITY_XML : MAP_XML;
    const RWEString path = _queryDefinitionDir + name;
    std::cout << "Reading query definition file " << path << std::endl;
    Stopwatch watch(1);
    std::ifstream in(path.data());
    if (!in.is_open()) {
        if (_queryDefinitionDir.isNull()) throw CvException("Query definition file undefined. Use -qdf {filename}.");
        throw CvException("Unable to read query XML definition file: " + path);
    }
    RWEString error;
    CvXMLElement* root = CvXMLio::elementFromStream(in, &error);
    if (!root) throw CvException(error.isNull() ? "Unable to read query XML definition file: " + path : error);
    // Replaced only once the new tree stands: a failed read keeps the earlier one.
    delete _queryDefinitions;
    _queryDefinitions = root;
    if (timeTrace())
        std::cout << "TIME_TRACE: Read Query Definition file in " << watch.minutesAndSeconds() << std::endl;
}

void HarnexConfigEnv::populateSteeringData(HarnexSteeringData& steering, HarnexReportInfo& info) {
    const ReportFileSubstitutions substitutions(RWEString(info.taskId()), info.userName, info.jobTime);
    steering.CRSaveSheetFile(substitutions.filename(info.fileName));
    steering.CRScreen(info.toDisplay ? "Y" : "N");
    steering.CRPrint(info.toPrinter ? "Y" : "N");
    steering.CRSaveSheetDir(info.directory);
    steering.CRInteractive("N");
    steering.CRSaveAsType(RWEString::format("%d", info.fileFormat));
    steering.CRFitToPagesTall(RWEString::format("%d", info.pagesTall));
    steering.CRFitToPagesWide(RWEString::format("%d", info.pagesWide));
    steering.CRReduction(info.scalingType);
    steering.CRManReductionRatio(RWEString::format("%1.14G", info.reductionRatio));
    steering.CROrientation(info.orientation);
    steering.CRUserDefinedMacro(info.userMacro);
}

void HarnexConfigEnv::substituteECPCell(HarnexSteeringData& steering, HarnexReportInfo&, int instanceId) {
    std::string value = steering.CRSaveSheetFile().str();
    const RWCollectableInt probe(instanceId);
    if (const auto* instance = static_cast<const PREntityInstance*>(_scenarioInstanceCache.findValue(&probe))) {
        const std::vector<std::string> parts = splitKey(instance->fullKey());
        replaceFirst(value, "$ECP", "ECP" + keyPart(parts, 2));
        replaceFirst(value, "$CELL", "Cell" + keyPart(parts, 4));
        replaceFirst(value, "$ANT", "Ant" + keyPart(parts, 5));
        replaceFirst(value, "$LAF", "LAF" + keyPart(parts, 6));
    }
    steering.CRSaveSheetFile(RWEString(value.c_str()));
}

void HarnexConfigEnv::writeSteeringFile(HarnexSteeringData& steering, RWEString fileName) {
    std::ofstream out(fileName.data(), std::ios::out | std::ios::trunc);
    if (!out.is_open()) throw CvException("Unable to open config steering data file for report output: " + fileName);
    steering.write(out);  // the stream closes with `out`, also when write throws
    out.close();
    if (out.fail()) throw CvException("Failed writing config report steering data to output stream.");
}

RWEString HarnexConfigEnv::runOneReport(HarnexReportFactory& factory, HarnexReportInfo& info, bool perInstance) {
    std::unique_ptr<HarnexConfigReport> report;
    {
        TransactionQuery transaction(query(), 0);
        report.reset(factory.getReporter(info));
        if (!report) throw CvException("No configuration report for template: " + info.templateName);
        report->configure(info);
        report->generate();
        transaction.commit();
    }
    HarnexSteeringData steering;
    report->populateSteeringData(steering);
    populateSteeringData(steering, info);
    if (perInstance) substituteECPCell(steering, info, info.activeInstanceId());
    const int handle = _dataManager->openDataStream("SteeringFile");
    const RWEString path = _dataManager->streamFilename(handle);
    writeSteeringFile(steering, path);
    return path;
}

void HarnexConfigEnv::runScenarioReport(HarnexReportFactory& factory, HarnexReportInfo& info,
                                        cfgreport::SuperFile& superFile) {
    _dataManager->transactionStart();
    try {
        const RWEString path = runOneReport(factory, info, false);
        superFile.record("Scenario", info.taskId(), info.entityId, path);
    } catch (const ReportMessageException& e) {
        // A handled failure leaves no half-written sheet registered or counted.
        _dataManager->unlinkTransactionFiles();
        _dataManager->transactionStop();
        logReason(e.why(), e.context());
        logError((preamble() + "Report failed: " + e.why() + "\n").data(), nullptr);
        return;
    } catch (...) {
        _dataManager->transactionStop();
        throw;
    }
    _dataManager->transactionStop();
}

void HarnexConfigEnv::runPerInstance(HarnexReportFactory& factory, HarnexReportInfo& info,
                                     cfgreport::SuperFile& superFile, bool map) {
    const char* const kind = map ? "Map" : "Entity";
    for (size_t i = 0; i < _scenarioInstances.entries(); ++i) {
        Stopwatch watch(1);
        _dataManager->transactionStart();
        const int instanceId = rwLeadingInt(static_cast<RWCollectableString*>(_scenarioInstances.at(i))->data());
        bool failed = false;
        try {
            int series = -1;
            if (!map && info.templateType == "Cell") series = seriesForCell(instanceId);
            info.setActiveInstance(instanceId, series);
            const RWEString path = runOneReport(factory, info, true);
            superFile.record(kind, info.taskId(), instanceId, path);
        } catch (const ReportMessageException& e) {
            logReason(e.why(), e.context());
            logError((preamble() + "Report failed: " + e.why() + "\n").data(), nullptr);
            failed = true;
        } catch (const CvSkipReportException& e) {
            if (map) {
                _dataManager->transactionStop();
                throw;
            }
            std::cout << "Warning: Skipping report " << info.templateName << " - " << e.why()
                      << ", Cell instance = " << instanceId << std::endl;
            failed = true;
        } catch (const CvUnsupportedCellSeriesException& e) {
            if (map) {
                _dataManager->transactionStop();
                throw;
            }
            std::cout << "Warning: Skipping report " << info.templateName << " for unsupported cell series "
                      << e.cellSeries() << ", Cell instance = " << instanceId << std::endl;
            logReason(e.why(), "");
            failed = true;
        } catch (...) {
            _dataManager->transactionStop();
            throw;
        }
        // A handled failure leaves no half-written sheet registered or counted.
        if (failed) _dataManager->unlinkTransactionFiles();
        _dataManager->transactionStop();
        if (timeTrace())
            std::cout << "TIME_TRACE: Generated " << (map ? "Map" : "Entity") << " Report for instance = " << instanceId
                      << " in " << watch.minutesAndSeconds() << std::endl;
    }
}

int HarnexConfigEnv::generateReport(HarnexReportInfo& info) {
    if (!_processManagerService.isNull()) {
        RWEString reportName = info.reportName;
        RWEString entity = baseEntity(info.templateName);
        storeDataDependency(reportName, entity);
    }
    if (!_queryDefinitions) readQueryDefinitionFile(info.getReportType());
    if (!_dataManager) throw CvException("No report data manager.");
    _dataManager->setQuerySet(_queryDefinitions);

    int answer = 0;
    std::unique_ptr<cfgreport::SuperFile> superFile;
    std::unique_ptr<HarnexReportFactory> factory;
    auto release = [&] {
        superFile.reset();
        factory.reset();
    };
    try {
        factory = std::make_unique<HarnexReportFactory>(*this, query(), *_dataManager);
        // The run's first configuration empties the super-file; later ones add to it.
        superFile = std::make_unique<cfgreport::SuperFile>(_spoolFile, !_superFileStarted);
        _superFileStarted = true;
        const int kind = factory->getReportType(info);
        if (kind == SCENARIO_REPORT) {
            Stopwatch watch(1);
            runScenarioReport(*factory, info, *superFile);
            if (timeTrace())
                std::cout << "TIME_TRACE: Generated Scenario Report in " << watch.minutesAndSeconds() << std::endl;
        } else if (kind == ENTITY_REPORT) {
            runPerInstance(*factory, info, *superFile, false);
        } else if (HarnexMapReport::getLAFType(info.templateId) == 1 && HarnexMapReport::selectVLAF(info.templateId)) {
            runPerInstance(*factory, info, *superFile, true);
        } else {
            Stopwatch watch(1);
            const RWEString path = runOneReport(*factory, info, false);
            superFile->record("Map", info.taskId(), info.entityId, path);
            if (timeTrace())
                std::cout << "TIME_TRACE: Generated Map Report in " << watch.minutesAndSeconds() << std::endl;
        }
        superFile->close();
        release();
        answer = 1;
    } catch (const ReportMessageException& e) {
        release();
        logReason(e.why(), e.context());
        logError((preamble() + "Config report generation failed: " + e.why() + "\n").data(), nullptr);
        _dataManager->unlinkAllFiles();
    } catch (const CvException& e) {
        release();
        logError((preamble() + "Config report generation failed: " + e.why() + "\n").data(), nullptr);
        _dataManager->unlinkAllFiles();
    }
    if (_pmLink) _pmLink->clearDataDepend();
    return answer;
}
