// gwdump [--update FILE]... [--table | --xml | --report] [--eval PACKAGE EXPRESSION]... DEFINITION
// Builds a gateway from the definition file, loads it through its repositories, applies
// each --update message file (its root element, normally a DATASET) in turn through a
// gateway handler with append off, and writes
// to standard output the text tables (TAB, schema and data), the XML data set ("|", schema
// and data, wrapped in RESPONSE) or the relation statistics, as the options ask and in
// their order; then for each --eval one line per object of the package in package order:
// the expression's value as text, or "null" for a missing or null value. A failure (a
// wrong command line too) writes its text on standard error and exits 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "domtree/xmlelement.h"
#include "domtree/xmlio.h"
#include "formula/expression.h"
#include "formula/expstate.h"
#include "gwmodel/gateway.h"
#include "gwmodel/handler.h"
#include "gwmodel/loader.h"
#include "gwmodel/package.h"
#include "gwmodel/printers.h"
#include "gwmodel/stdrepositories.h"
#include "gwmodel/updaters.h"
#include "gwmodel/xmlupdater.h"
#include "kitext/exception.h"

namespace {

const char* const usage =
    "usage: gwdump [--update FILE]... [--table | --xml | --report] [--eval PACKAGE EXPRESSION]..."
    " DEFINITION\n";

struct Step {
    std::string option;
    std::string package;
    std::string expression;
};

void write(const RWEString& text) {
    std::fwrite(text.data(), 1, text.length(), stdout);
}

RWEString printed(CvGateway& gateway, const std::string& option) {
    const auto both = static_cast<CvGatewayPrinter::Content>(CvGatewayPrinter::Schema | CvGatewayPrinter::Data);
    if (option == "--table") {
        CvTablePrinterTarget target('\t');
        CvGatewayPrinter(target, both).print(&gateway);
        return target.writeAsString();
    }
    if (option == "--xml") {
        CvXMLPrinterTarget target('|');
        CvGatewayPrinter(target, both).print(&gateway);
        return target.writeAsString(1);
    }
    CvGatewayReportTarget target;
    CvGatewayPrinter(target, both).print(&gateway);
    return target.output();
}

void evaluate(CvGateway& gateway, const Step& step) {
    CvPackage* package = gateway.findPackage(step.package.c_str());
    if (!package) throw CvException(("No such package: " + step.package).c_str());
    CvExpression expression(step.expression.c_str(), nullptr, package);
    if (!expression.isValid())
        throw CvException(RWEString(step.expression.c_str()) + ": " + expression.errorString());
    CvExpState state;
    expression.initialiseRun(&state);
    RWEString out;
    for (CvObjectBody* object : package->objects().objects()) {
        Filterable f(object);
        const CvValue value = expression.evaluate(&f, &state);
        RWEString text("null");
        if (!value.isNull()) value.valueAsString(text);
        out += text + "\n";
    }
    write(out);
}

// The update message in `file` applied to the handler's gateway, append off.
void update(const CvGatewayHandler& handler, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CvException(RWEString("Unable to read update file ") + file.c_str());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    RWEString error;
    const std::unique_ptr<CvXMLElement> message(
        CvXMLio::elementFromString(RWEString(text.data(), text.size()), &error));
    if (!message) throw CvException(RWEString(file.c_str()) + ": " + error);
    XMLGatewayUpdater updater(handler, *message, false);
    updater.execute();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Step> steps;
    const char* definition = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--table" || a == "--xml" || a == "--report") {
            steps.push_back({a, "", ""});
        } else if (a == "--update" && i + 1 < argc) {
            steps.push_back({a, argv[i + 1], ""});
            ++i;
        } else if (a == "--eval" && i + 2 < argc) {
            steps.push_back({a, argv[i + 1], argv[i + 2]});
            i += 2;
        } else if (a.rfind("--", 0) != 0 && !definition && i == argc - 1) {
            definition = argv[i];
        } else {
            std::fputs(usage, stderr);
            return 1;
        }
    }
    if (!definition) {
        std::fputs(usage, stderr);
        return 1;
    }
    try {
        CvGatewayHandler handler(new CvGatewayHandlerImp(
            CvRepositoryFactory(new CvStdRepositoryFactory), SmartPtr<CvGatewayLoaderFactory>(),
            SmartPtr<CvPackageFactory>(), nullptr, CvPackageUpdaterFactory::_REPLACE));
        handler.implementation()->loader().buildFromXMLFile(definition);
        handler.load();
        CvGateway& gateway = handler.gateway();
        for (const Step& step : steps)
            if (step.option == "--update") update(handler, step.package);
        for (const Step& step : steps)
            if (step.option != "--eval" && step.option != "--update")
                write(printed(gateway, step.option));
        for (const Step& step : steps)
            if (step.option == "--eval") evaluate(gateway, step);
    } catch (const CvException& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.why());
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
