#include "cfgauditbase/steeringdata.h"

#include <cstdlib>
#include <ostream>

#include "cfgauditbase/sheettext.h"
#include "kitext/exception.h"
#include "tracelog/trace.h"

const char* const HarnexSteeringData::_attributeNames[] = {
    "RunMacro",          "PFTemplateName",    "PFDataFileName",   "CRSDataFile",
    "NA_numfiles",       "NA_file1",          "NA_file2",         "NA_file3",
    "NA_file4",          "NA_file5",          "NA_file6",         "NA_file7",
    "NA_file8",          "NA_file9",          "NA_file10",        "NA_lab1",
    "NA_lab2",           "NA_lab3",           "NA_lab4",          "NA_lab5",
    "NA_lab6",           "NA_lab7",           "NA_lab8",          "NA_lab9",
    "NA_lab10",          "CRUserDefinedMacro", "CROrientation",   "CRReduction",
    "CRManReductionRatio", "CRFitToPagesTall", "CRFitToPagesWide", "CRPrint",
    "CRScreen",          "CRSaveSheetDir",    "CRSaveSheetFile",  "CRSaveAsType",
    "CRInteractive",     "PFTemplate0",       "PFTemplate1",      "PFTemplate2",
    "PFTemplate3",       "PFFrtech0",         "PFFrtech1",        "PFFrtech2",
    "PFFrtech3",         "PFWorkbookName",    "PFTemplate4",      "PFTemplate5",
    "PFFrtech4",         "PFFrtech5",         "PFMcell1",         "PFMcell2",
    "PFMcell3",          "PFMcell4",          "PFMcell5",         "PFMcell6",
    "PFKivarroTemplate", "PFKivarroWorkbook"};

static_assert(sizeof(HarnexSteeringData::_attributeNames) / sizeof(const char*) ==
              HarnexSteeringData::_attributeCount);

HarnexSteeringData::HarnexSteeringData() {
    for (const char* name : _attributeNames) _attributes.addName(name);
}

HarnexSteeringData::~HarnexSteeringData() = default;

void HarnexSteeringData::setValue(const RWEString& name, const RWEString& value) {
    if (!_attributes.isAttribute(name)) {
        const RWEString message =
            "Program Error. Invalid attribute name for config report steering data: " + name;
        CvTraceStatic::output("HarnexSteeringData::setValue()", message.data());
        std::abort();
    }
    // One value, one line: the macro reads every line as an attribute.
    _attributes.addNamedArg(name, sheetField(value));
}

void HarnexSteeringData::write(std::ostream& os) {
    _attributes.output(os);
    os.flush();  // a buffered stream shows a failed write only once flushed
    if (os.rdstate() != std::ios::goodbit)
        throw CvException("Failed writing config report steering data to output stream.");
}

void HarnexSteeringData::runMacro(HarnexMacroFile macro) {
    setValue("RunMacro", RWEString(static_cast<int>(macro), "%d"));
}

RWEString HarnexSteeringData::CRSaveSheetFile() const {
    return value("CRSaveSheetFile");
}

RWEString HarnexSteeringData::value(const RWEString& name) const {
    return const_cast<AttributeTable&>(_attributes).namedArgValue(name);
}
