// The report executor's answer path: the answer element of 10,000 instances with four
// fields written out and read by the flat parser into a gateway (getGateway), against the
// flat parser and gateway reader on the same text alone.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <string>

#include "alarmreports/reportexecutor.h"
#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "gwmodel/definition.h"
#include "gwmodel/gateway.h"
#include "hubclient/xmlresponse.h"
#include "sysutil/loguser.h"

namespace {

constexpr int kInstances = 10000;

class QuietLog : public LogUser {
  public:
    void log(const char*, VerbosityLevel) override {}
    ErrorResponse logError(const char*, const char*) override { return ErrorResponse(1, 0); }
    std::ostream& errorStream() override { return std::cerr; }
    int currentExitStatus() override { return 0; }
};

std::string answerText() {
    std::string s =
        "<RESPONSE><DATASET Separator=\"|\"><SCHEMA><CLASS Name=\"Cell\"><ID/>"
        "<DATAMEMBER Name=\"InstanceId\" Type=\"INT\"/><DATAMEMBER Name=\"field_17\" "
        "Type=\"DOUBLE\"/>"
        "<DATAMEMBER Name=\"field_23\" Type=\"DOUBLE\"/><DATAMEMBER Name=\"TimeOffset\" "
        "Type=\"INT\"/>"
        "</CLASS></SCHEMA><DATA><!-- rows " +
        std::to_string(kInstances) + " -->";
    for (int i = 1; i <= kInstances; ++i)
        s += "<OBJECT Id=\"" + std::to_string(i) + "\" Class=\"Cell\"><![CDATA[" +
             std::to_string(i) + "|" + std::to_string(i * 0.5) + "|" + std::to_string(i % 97) +
             "|" + std::to_string(i % 4) + "]]></OBJECT>";
    return s + "</DATA></DATASET></RESPONSE>";
}

void BM_ExecutorAnswerPath(benchmark::State& state) {
    QuietLog log;
    CvSaReportExecutor executor(log, "rs@localhost", "fx@localhost", "/tmp", "ctx", 1000, 1, 0,
                                "ECP");
    std::unique_ptr<CvXMLElement> answer(CvXMLio::elementFromString(answerText().c_str()));
    for (auto _ : state) {
        std::unique_ptr<CvGateway> gateway(executor.getGateway(answer.get()));
        benchmark::DoNotOptimize(gateway.get());
    }
}
BENCHMARK(BM_ExecutorAnswerPath)->Unit(benchmark::kMillisecond);

void BM_FlatReaderAlone(benchmark::State& state) {
    std::unique_ptr<CvXMLElement> answer(CvXMLio::elementFromString(answerText().c_str()));
    const RWEString text = CvXMLio::writeToString(answer.get(), CvXMLio::XMLCompact);
    for (auto _ : state) {
        auto gateway = std::make_unique<CvGateway>();
        {
            CvXMLGatewayReader reader(gateway.get(), nullptr, "rs@localhost");
            FlatXMLResponse response(&reader);
            response.parse(text, FlatXMLResponse::START);
        }
        benchmark::DoNotOptimize(gateway.get());
    }
}
BENCHMARK(BM_FlatReaderAlone)->Unit(benchmark::kMillisecond);

}  // namespace
